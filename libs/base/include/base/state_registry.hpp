#pragma once

// The application-wide registry of shared objects: at most one object per type, looked up by type.
// Objects are registered while the application is assembled, on one thread, and never removed;
// afterwards any thread may look them up, and each object guards its own content.

#include <memory>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "base/error.hpp"

namespace orvane {

// The readable, fully qualified name of a type, as used in registry messages.
std::string demangled_type_name(const std::type_info& type);

class StateRegistry {
public:
    // Registers `object` under T. A second registration of T is a broken invariant: the program
    // stops with "state for type '<T>' is already being managed".
    template <class T>
    void manage(std::shared_ptr<T> object) {
        auto [it, inserted] = objects_.try_emplace(std::type_index(typeid(T)), std::move(object));
        if (!inserted) fatal(duplicate_message(typeid(T)));
    }

    template <class T, class... Args>
    void manage_new(Args&&... args) {
        manage<T>(std::make_shared<T>(std::forward<Args>(args)...));
    }

    // Returns the object registered under T, or null when there is none.
    template <class T>
    std::shared_ptr<T> try_get() const {
        auto it = objects_.find(std::type_index(typeid(T)));
        if (it == objects_.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

    // Looking up a type that was never registered is a programming error.
    template <class T>
    std::shared_ptr<T> get() const {
        auto object = try_get<T>();
        if (!object) fatal(missing_message(typeid(T)));
        return object;
    }

    template <class T>
    bool contains() const {
        return objects_.contains(std::type_index(typeid(T)));
    }

    std::size_t size() const { return objects_.size(); }

    static std::string duplicate_message(const std::type_info& type);
    static std::string missing_message(const std::type_info& type);

private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> objects_;
};

}  // namespace orvane

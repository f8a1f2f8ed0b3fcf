#pragma once

// JSON Schema of described records, for the local API's schema document.
//
//     orvane::json::SchemaRegistry schemas("#/components/schemas/");
//     auto ref = schemas.schema_of<PetWindow>();   // {"$ref":"#/components/schemas/PetWindow"}
//     schemas.definitions();                        // every named record and enumeration met
//
// Records and enumerations are registered once under their names and referred to afterwards;
// members keep declaration order. A member that may be left out on input is not "required"; an
// optional member is nullable.

#include <string>

#include <nlohmann/json.hpp>

#include "base/json/record.hpp"

namespace orvane::json {

class SchemaRegistry {
public:
    explicit SchemaRegistry(std::string ref_prefix = "#/components/schemas/");

    template <class T>
    nlohmann::ordered_json schema_of() {
        return schema_for(detail::type_info<T>());
    }

    nlohmann::ordered_json schema_for(const detail::TypeInfo& type);
    const nlohmann::ordered_json& definitions() const { return definitions_; }

private:
    nlohmann::ordered_json reference(const std::string& name);
    nlohmann::ordered_json record_schema(const detail::RecordTable& table, nlohmann::ordered_json tag);
    void field_properties(const detail::RecordTable& table, nlohmann::ordered_json& properties,
                          nlohmann::ordered_json& required);

    std::string prefix_;
    nlohmann::ordered_json definitions_ = nlohmann::ordered_json::object();
};

}  // namespace orvane::json

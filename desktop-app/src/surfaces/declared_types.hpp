#pragma once

// The builders a module hands with its procedures, describing the records it owns for their
// declarations:
//
//     specs.push_back({"setConfig", body, check, declared_type<VoiceDictionaryConfig>(),
//                      declared_type<VoiceDictionaryConfig>()});
//
// Each builder makes a fresh holder with the type's JSON Schema (draft 2020-12) and every named
// definition it reaches. Included only by .cpp files: the schema export is instantiated there.

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/schema.hpp"
#include "surfaces/type_declarations.hpp"

namespace orvane::surfaces {

inline constexpr const char* kDeclaredTypeRefPrefix = "#/$defs/";

// The name the schema export registered a described type under (its reference's last part).
std::string declared_type_name(const nlohmann::json& reference);

// A named type whose owner describes it itself (a record read through a wire form of its own):
// `describe` registers it in the registry it is given and answers its reference.
template <class Describe>
ProcedureTypeBuilder declared_type_described_by(Describe describe) {
    return [describe] {
        json::SchemaRegistry schemas(kDeclaredTypeRefPrefix);
        nlohmann::json description(describe(schemas));
        nlohmann::json definitions(schemas.definitions());
        std::string name = declared_type_name(description);
        return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::named, std::move(name), std::move(description),
                                                     std::move(definitions));
    };
}

template <class T>
ProcedureTypeBuilder declared_type() {
    return [] {
        json::SchemaRegistry schemas(kDeclaredTypeRefPrefix);
        nlohmann::json description(schemas.schema_of<T>());
        nlohmann::json definitions(schemas.definitions());
        std::string name = declared_type_name(description);
        return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::named, std::move(name), std::move(description),
                                                     std::move(definitions));
    };
}

template <class T>
ProcedureTypeBuilder declared_list_of() {
    return [] {
        json::SchemaRegistry schemas(kDeclaredTypeRefPrefix);
        nlohmann::json element(schemas.schema_of<T>());
        std::string name = declared_type_name(element);
        nlohmann::json description(schemas.schema_of<std::vector<T>>());
        nlohmann::json definitions(schemas.definitions());
        return std::make_unique<ProcedureTypeSchema>(DeclaredTypeShape::list_of_named, std::move(name),
                                                     std::move(description), std::move(definitions));
    };
}

}  // namespace orvane::surfaces

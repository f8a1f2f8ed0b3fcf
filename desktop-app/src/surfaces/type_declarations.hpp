#pragma once

// The declared input and output types of the procedures. Each declaration is a holder of its own
// (never shared between procedures, made fresh with every router): the OpenAPI document reports
// whether a procedure has one in each slot, and the holder keeps the declared type's description
// with the procedure. A holder never renders JSON Schema: the published request schemas are the
// reviewed ones of the public operations.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace orvane::surfaces {

enum class DeclaredTypeShape : unsigned char {
    named,             // a named record, enumeration or union
    list_of_named,     // a list of one, of any length, repeats allowed
    nullable_boolean,  // boolean or null
    nullable_u8,       // unsigned 8-bit number or null
    text,              // the plain primitives a few outputs are
    u8,
    boolean,
};

class ProcedureTypeSchema {
public:
    ProcedureTypeSchema(DeclaredTypeShape shape, std::string type_name);

    DeclaredTypeShape shape() const { return shape_; }
    // The named type (for a list, its element); empty for a primitive.
    const std::string& type_name() const { return type_name_; }
    // The named definitions the description refers to: empty for a primitive.
    const std::vector<std::string>& collection() const { return collection_; }
    // Always {}.
    nlohmann::json schema_json() const;

private:
    DeclaredTypeShape shape_;
    std::string type_name_;
    std::vector<std::string> collection_;
};

// The two slots of one procedure, fresh holders each call; an empty slot declares nothing.
struct ProcedureTypeDeclarations {
    std::unique_ptr<ProcedureTypeSchema> input;
    std::unique_ptr<ProcedureTypeSchema> output;
};
ProcedureTypeDeclarations procedure_type_declarations(std::string_view full_name);

// A holder of one declared type as the declaration table writes it: "Name", "[Name]" for a list,
// "bool?" and "u8?" for the nullable primitives, "text", "u8" and "bool" for the plain ones.
std::unique_ptr<ProcedureTypeSchema> make_procedure_type_schema(std::string_view declared);

}  // namespace orvane::surfaces

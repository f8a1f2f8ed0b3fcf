#pragma once

// The declared input and output types of the procedures. Each declaration is a holder of its own
// (never shared between procedures, made fresh with every router): the OpenAPI document reports
// whether a procedure has one in each slot, and the holder keeps the declared type's description
// with the procedure: a JSON Schema of the type (a reference for a named one) and the named
// definitions it reaches, which the schema's references point into ("#/$defs/<Name>"). A holder
// never renders JSON Schema into the document: the published request schemas are the reviewed
// ones of the public operations.
//
// The names of the declared types are this table's; their descriptions belong to the modules
// that own the records, which hand a builder with each procedure (see `declared_type` in
// surfaces/declared_types.hpp). Until its owner hands one, a holder knows only the type's name.

#include <functional>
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
    // A holder that knows only the declared type's name (and, for a primitive, its schema).
    ProcedureTypeSchema(DeclaredTypeShape shape, std::string type_name);
    // A holder with the type's description: `description` refers into `definitions` (an object of
    // definitions by name), the declared type and every named type it reaches.
    ProcedureTypeSchema(DeclaredTypeShape shape, std::string type_name, nlohmann::json description,
                        nlohmann::json definitions);
    ~ProcedureTypeSchema();

    DeclaredTypeShape shape() const { return shape_; }
    // The named type (for a list, its element); empty for a primitive.
    const std::string& type_name() const { return type_name_; }
    // The names of the definitions the description refers to: empty for a primitive.
    const std::vector<std::string>& collection() const { return collection_; }
    // Whether the owner of the type described it (a primitive always is).
    bool described() const;
    // The description: the schema of the declared type ({} while it is not described).
    const nlohmann::json& description() const;
    // The named definitions, by name ({} for a primitive).
    const nlohmann::json& definitions() const;
    // Always {}.
    nlohmann::json schema_json() const;

private:
    DeclaredTypeShape shape_;
    std::string type_name_;
    std::vector<std::string> collection_;
    std::unique_ptr<const nlohmann::json> description_;
    std::unique_ptr<const nlohmann::json> definitions_;
};

// Makes a new holder each call, owned by the caller.
using ProcedureTypeBuilder = std::function<std::unique_ptr<ProcedureTypeSchema>()>;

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

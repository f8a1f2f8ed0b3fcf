/*
 * Turns type descriptors into JSON Schema fragments, collecting named types in definitions_ and
 * pointing at them with $ref. schema_for drives the walk: scalars and containers are described in
 * place, while enums, records and variants are stored once by name and then referenced. Records
 * loop back through record_schema and field_properties into schema_for, so nested types register
 * themselves along the way. A name has to enter definitions_ before its contents are visited, or a
 * type that contains itself would recurse without end.
 */
#include "base/json/schema.hpp"

namespace orvane::json {

using nlohmann::ordered_json;
using Shape = detail::TypeInfo::Shape;

SchemaRegistry::SchemaRegistry(std::string ref_prefix) : prefix_(std::move(ref_prefix)) {}

ordered_json SchemaRegistry::reference(const std::string& name) { return ordered_json{{"$ref", prefix_ + name}}; }

namespace {
// A single string type widens in place, so an integer schema becomes {"type": ["integer", "null"]}
// and keeps its format and minimum. A $ref, an empty schema or an already nullable one has no
// string "type" and is wrapped in anyOf instead.
ordered_json nullable(ordered_json inner) {
    if (inner.contains("type") && inner["type"].is_string()) {
        inner["type"] = ordered_json::array({inner["type"], "null"});
        return inner;
    }
    return ordered_json{{"anyOf", ordered_json::array({std::move(inner), {{"type", "null"}}})}};
}
}  // namespace

// Adds to the caller's objects rather than returning new ones, so a tag property placed there
// beforehand stays first in the output.
void SchemaRegistry::field_properties(const detail::RecordTable& table, ordered_json& properties,
                                      ordered_json& required) {
    for (const auto& f : table.fields) {
        const detail::TypeInfo& type = f.type();
        ordered_json schema;
        // This override bypasses schema_for, so nullability has to be applied again here for
        // optional fields.
        if (f.schema_as_double) {
            schema = {{"type", "number"}, {"format", "double"}};
            if (type.shape == Shape::optional) schema = nullable(std::move(schema));
        } else {
            schema = schema_for(type);
        }
        properties[f.key] = std::move(schema);
        // A key may be absent if the field is optional or has a default; other fields are listed
        // as required.
        if (!f.optional && !f.defaulted) required.push_back(f.key);
    }
}

// tag is either null or an object with "key" and "value"; the latter adds a required string
// property fixed to that value. The result is the inline body, and storing it under a name is left
// to the caller.
ordered_json SchemaRegistry::record_schema(const detail::RecordTable& table, ordered_json tag) {
    ordered_json properties = ordered_json::object();
    ordered_json required = ordered_json::array();
    if (!tag.is_null()) {
        properties[tag["key"].get<std::string>()] = {{"type", "string"}, {"const", tag["value"]}};
        required.push_back(tag["key"]);
    }
    field_properties(table, properties, required);
    ordered_json out = {{"type", "object"}, {"properties", std::move(properties)}};
    if (!required.empty()) out["required"] = std::move(required);
    return out;
}

ordered_json SchemaRegistry::schema_for(const detail::TypeInfo& type) {
    switch (type.shape) {
        case Shape::boolean: return {{"type", "boolean"}};
        case Shape::string: return {{"type", "string"}};
        case Shape::integer: {
            ordered_json s = {{"type", "integer"}, {"format", type.format}};
            if (type.is_unsigned) s["minimum"] = 0;
            return s;
        }
        case Shape::number: return {{"type", "number"}, {"format", type.format}};
        case Shape::optional: return nullable(schema_for(type.inner()));
        case Shape::list: return {{"type", "array"}, {"items", schema_for(type.inner())}};
        case Shape::map: return {{"type", "object"}, {"additionalProperties", schema_for(type.inner())}};
        case Shape::any: return ordered_json::object();
        case Shape::enumeration: {
            const detail::EnumTable& e = type.enumeration();
            // Enums, records and variants share one namespace in definitions_, so names must
            // differ across all three kinds: the first one stored under a name answers every later
            // lookup.
            if (!definitions_.contains(e.name)) {
                definitions_[e.name] = {{"type", "string"}, {"enum", e.spellings}};
            }
            return reference(e.name);
        }
        case Shape::record: {
            const detail::RecordTable& r = type.record();
            if (!definitions_.contains(r.name)) {
                definitions_[r.name] = ordered_json::object();  // placeholder: recursive records
                definitions_[r.name] = record_schema(r, nullptr);
            }
            return reference(r.name);
        }
        case Shape::variant: {
            const detail::VariantTable& v = type.variant();
            if (definitions_.contains(v.name)) return reference(v.name);
            definitions_[v.name] = ordered_json::object();
            ordered_json cases = ordered_json::array();
            for (std::size_t i = 0; i < v.types.size(); ++i) {
                const detail::TypeInfo& alt = v.types[i]();
                switch (v.tagging) {
                    case Tagging::internal:
                        // The tag sits among the record's own fields, so the record is expanded
                        // inline; a shared $ref could not carry a different tag value per variant.
                        if (v.records[i]) {
                            cases.push_back(
                                record_schema(*v.records[i], {{"key", v.tag}, {"value", v.cases.spellings[i]}}));
                        } else {
                            cases.push_back(schema_for(alt));
                        }
                        break;
                    // With tag "t", content "c" and case "a", the object requires both "t", fixed
                    // to "a", and "c", holding the payload. A unit case has no payload and
                    // requires only "t".
                    case Tagging::adjacent: {
                        ordered_json properties = {{v.tag, {{"type", "string"}, {"const", v.cases.spellings[i]}}}};
                        ordered_json required = ordered_json::array({v.tag});
                        if (!v.unit[i]) {
                            properties[v.content] =
                                v.records[i] ? record_schema(*v.records[i], nullptr) : schema_for(alt);
                            required.push_back(v.content);
                        }
                        cases.push_back({{"type", "object"},
                                         {"properties", std::move(properties)},
                                         {"required", std::move(required)}});
                        break;
                    }
                    case Tagging::untagged:
                        cases.push_back(v.records[i] ? record_schema(*v.records[i], nullptr) : schema_for(alt));
                        break;
                }
            }
            ordered_json s = {{"oneOf", std::move(cases)}};
            // Untagged alternatives have no property that tells them apart, so no discriminator is
            // written.
            if (v.tagging != Tagging::untagged) s["discriminator"] = {{"propertyName", v.tag}};
            // Replaces the empty placeholder once all cases are built; a self-reference met
            // meanwhile has already resolved to the same $ref.
            definitions_[v.name] = std::move(s);
            return reference(v.name);
        }
    }
    return ordered_json::object();
}

}  // namespace orvane::json

#include "base/json/schema.hpp"

#include <gtest/gtest.h>

namespace schema_rec {

enum class Status { ready, empty };
BOOST_DESCRIBE_ENUM(Status, ready, empty)
inline orvane::json::EnumSpec json_spec(const Status*) { return orvane::json::EnumSpec("AgentQuotaStatus"); }

struct Window {
    std::string id;
    std::optional<std::uint32_t> limit;
    std::int64_t updated_at_unix_seconds = 0;
    std::vector<Status> states;
    bool force = false;
};
BOOST_DESCRIBE_STRUCT(Window, (), (id, limit, updated_at_unix_seconds, states, force))
inline orvane::json::RecordSpec json_spec(const Window*) {
    return orvane::json::RecordSpec("Window")
        .camel_case()
        .field("updated_at_unix_seconds", {.schema_as_double = true})
        .field("force", {.defaulted = true});
}

struct Wait {
    std::uint64_t millis = 0;
};
BOOST_DESCRIBE_STRUCT(Wait, (), (millis))
struct Screenshot {};
BOOST_DESCRIBE_STRUCT(Screenshot, (), ())
struct Step {
    std::variant<Wait, Screenshot> value;
};
inline orvane::json::VariantSpec json_spec(const Step*) {
    return orvane::json::VariantSpec("KeyflowStep").internally_tagged("type").cases({"wait", "screenshot"});
}

}  // namespace schema_rec

namespace orvane::json {
namespace {

TEST(JsonSchema, RecordsAreRegisteredOnceInDeclarationOrder) {
    SchemaRegistry registry("#/defs/");
    EXPECT_EQ(registry.schema_of<schema_rec::Window>().dump(), R"({"$ref":"#/defs/Window"})");
    EXPECT_EQ(registry.schema_of<std::vector<schema_rec::Window>>().dump(),
              R"({"type":"array","items":{"$ref":"#/defs/Window"}})");
    EXPECT_EQ(registry.definitions()["Window"].dump(),
              R"({"type":"object","properties":{"id":{"type":"string"},)"
              R"("limit":{"type":["integer","null"],"format":"uint32","minimum":0},)"
              R"("updatedAtUnixSeconds":{"type":"number","format":"double"},)"
              R"("states":{"type":"array","items":{"$ref":"#/defs/AgentQuotaStatus"}},)"
              R"("force":{"type":"boolean"}},"required":["id","updatedAtUnixSeconds","states"]})");
    EXPECT_EQ(registry.definitions()["AgentQuotaStatus"].dump(), R"({"type":"string","enum":["ready","empty"]})");
}

TEST(JsonSchema, TaggedVariantsNameTheirTag) {
    SchemaRegistry registry("#/defs/");
    registry.schema_of<schema_rec::Step>();
    EXPECT_EQ(registry.definitions()["KeyflowStep"].dump(),
              R"({"oneOf":[{"type":"object","properties":{"type":{"type":"string","const":"wait"},)"
              R"("millis":{"type":"integer","format":"uint64","minimum":0}},"required":["type","millis"]},)"
              R"({"type":"object","properties":{"type":{"type":"string","const":"screenshot"}},"required":["type"]}],)"
              R"("discriminator":{"propertyName":"type"}})");
}

}  // namespace
}  // namespace orvane::json

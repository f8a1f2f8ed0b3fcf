/*
 * Checks that a registry holds one object per type and finds it by type alone, and that
 * registering a type twice, or calling get for an absent one, ends the process.
 */
#include <gtest/gtest.h>

#include "base/state_registry.hpp"

namespace test_types {
struct Locale {
    std::string value = "zh";
};
struct Theme {
    std::string value = "dark";
};
}  // namespace test_types

namespace {
using orvane::StateRegistry;

TEST(StateRegistry, OneObjectPerTypeLookedUpByType) {
    StateRegistry registry;
    registry.manage_new<test_types::Locale>();
    registry.manage_new<test_types::Theme>();
    EXPECT_EQ(registry.get<test_types::Locale>()->value, "zh");
    EXPECT_EQ(registry.get<test_types::Theme>()->value, "dark");
    // The same object every time.
    EXPECT_EQ(registry.get<test_types::Locale>(), registry.get<test_types::Locale>());
    // An absent type gives a null pointer here, where get would die.
    EXPECT_EQ(registry.try_get<int>(), nullptr);
}

TEST(StateRegistryDeathTest, SecondRegistrationStopsWithTheTypeName) {
    StateRegistry registry;
    registry.manage_new<test_types::Locale>();
    EXPECT_DEATH(registry.manage_new<test_types::Locale>(),
                 "state for type 'test_types::Locale' is already being managed");
}

TEST(StateRegistryDeathTest, LookupOfUnregisteredTypeIsAProgrammingError) {
    StateRegistry registry;
    // The pattern need only match part of the child process's stderr, so the wording around the
    // type name is free to change.
    EXPECT_DEATH((void)registry.get<test_types::Theme>(), "test_types::Theme");
}

}  // namespace

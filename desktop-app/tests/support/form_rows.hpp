#pragma once

// Table rows for a record's JSON forms: each row a text, then either the text the value read from
// it is written back as, or the start of the error reading it fails with. What reads is also
// written and read back, from text and from a value tree, to the same value.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "base/json/record.hpp"

namespace orvane::form_rows {

struct FormRow {
    std::string_view text;
    bool reads;
    std::string_view written_or_error;
};

template <class T>
void check_form_rows(std::span<const FormRow> rows) {
    for (const auto& row : rows) {
        auto read = json::from_text<T>(row.text);
        if (row.reads) {
            ASSERT_TRUE(read) << row.text << ": " << read.error().message();
            const std::string written = json::to_text(*read);
            EXPECT_EQ(written, row.written_or_error) << row.text;
            EXPECT_EQ(json::from_text<T>(written).value(), *read) << row.text;
            EXPECT_EQ(json::from_value<T>(json::to_value(*read)).value(), *read) << row.text;
        } else {
            ASSERT_FALSE(read) << row.text << " read";
            EXPECT_TRUE(read.error().message().starts_with(row.written_or_error)) << read.error().message();
        }
    }
}

}  // namespace orvane::form_rows

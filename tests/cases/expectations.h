// Checks that the unit tests and the emulator's tests make alike of a row,
// over the outcome of either harness (a CallLog with its files).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>

#include "tables.h"

namespace cases {

// What a failure of failures.json leaves behind: out.txt, the one line
// written, and how many calls of each name were made.
template <class Outcome>
void expect_left_behind(const Failure& f, const Outcome& o) {
    if (f.file_after) {
        EXPECT_EQ(o.files.at("out.txt"), *f.file_after);
    }
    if (f.written) {
        ASSERT_EQ(o.named("WriteFile").size(), 1u);
        EXPECT_EQ(o.named("WriteFile")[0].text, *f.written);
    }
    for (const auto& [name, count] : f.calls) EXPECT_EQ(o.named(name).size(), count) << name;
}

// What a row of audience.json asks of a run, whether or not the box is
// shown: each call that the row makes fail was made, and was the last of its
// name; no question that the row's Windows cannot answer was asked.
template <class Outcome>
void expect_questions_asked(const Audience& a, const Outcome& o) {
    for (const Fault& fault : a.faults)
        EXPECT_EQ(o.named(fault.call).size(),
                  static_cast<size_t>(std::max(fault.occurrence, 0)) + 1)
            << fault.call;
    for (const std::string& call : a.not_asked)
        EXPECT_TRUE(o.named(call).empty()) << call << " is not asked of " << a.version.what;
}

}  // namespace cases

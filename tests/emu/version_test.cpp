// The version line the shipped program writes for each value GetVersion
// may return: major from the low byte, minor from the next, nothing else.
#include <gtest/gtest.h>

#include "emu_support.h"

namespace {

class VersionLine : public testing::TestWithParam<cases::Version> {};

TEST_P(VersionLine, IsMajorFullStopMinorCrLf) {
    emu::Script script = emu_test::with_arguments("v.txt");
    script.version = GetParam().value;
    emu::Outcome o = emu_test::run(script);
    ASSERT_EQ(o.failure, "");
    EXPECT_EQ(o.exit_code, 0u);
    EXPECT_EQ(o.files["v.txt"], GetParam().line);
    EXPECT_EQ(o.named("GetVersion").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, VersionLine,
                         testing::ValuesIn(cases::for_harness(cases::versions(), "emu")),
                         emu_test::row_name<cases::Version>);

}  // namespace

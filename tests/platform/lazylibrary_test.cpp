#include "platform/lazylibrary.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using StrlenFn = size_t (*)(const char*);

// A library that is there fills every slot; one that is not, or lacks a
// symbol, says which and leaves the slots alone, so nothing calls a gap.
TEST(OpenLibrary, FillsAllSlotsOrNoneWithTheReason)
{
    struct Case {
        const char* file;
        const char* second;
        bool opens;
        const char* reasonNames;
    };
    const Case cases[] = {
        {"libc.so.6", "strcmp", true, ""},
        {"libfwtest-not-installed.so.1", "strcmp", false, "libfwtest-not-installed.so.1"},
        {"libc.so.6", "fwtest_no_such_function", false, "fwtest_no_such_function"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.second);
        void* first = nullptr;
        void* second = nullptr;
        std::string why;
        const bool opened = fw::OpenLibrary(c.file, {{"strlen", &first}, {c.second, &second}}, &why);
        EXPECT_EQ(opened, c.opens);
        if (c.opens) {
            ASSERT_NE(first, nullptr);
            EXPECT_NE(second, nullptr);
            EXPECT_EQ(reinterpret_cast<StrlenFn>(first)("four"), 4u);
        } else {
            EXPECT_EQ(first, nullptr);
            EXPECT_EQ(second, nullptr);
            EXPECT_NE(why.find(c.reasonNames), std::string::npos) << why;
        }
    }
}

} // namespace

// Names for the running test: each case of a parameterised test after the
// `what` field of its table entry, so that a failure says which entry it
// was, and files a test leaves behind after the test.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case> &info) const
    {
        return info.param.what;
    }
};

// A table entry streams as its `what` field, which is how GoogleTest then
// prints it in its messages and in its test list, instead of as the entry's
// bytes. GoogleTest finds the operator by argument lookup, in the namespace
// of the entry's record; the tests keep their tables in the unnamed
// namespace, which is one for the whole source file, so the operator stands
// there too. A record declared elsewhere (in a header shared by tests), or
// one without a `what`, needs a PrintTo of its own beside it that prints the
// case's name, as TitleCase's and PngFixture's do; the test
// test_cases.printable (tests/printable_cases.sh) names every case that
// GoogleTest would print as bytes.
namespace {

template <class Case>
auto operator<<(std::ostream &out, const Case &entry) -> decltype(out << entry.what)
{
    return out << entry.what;
}

} // namespace

// The running test's suite and name, "Under/ViewerOnDesktop.Name/openbox"
// as "Under_ViewerOnDesktop.Name_openbox", to name a file or folder after;
// "outside-a-test" outside one.
inline std::string runningTestFileName(void)
{
    const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = test ? std::string(test->test_suite_name()) + "." + test->name()
                            : std::string("outside-a-test");
    for (char &c : name)
        if (c == '/')
            c = '_';
    return name;
}

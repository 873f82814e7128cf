// Titles longer than one Wayland message carries (4096 bytes, 12 of them
// taken by the request's header and the string's length, one by its
// terminating zero), for the viewer's tests on Wayland and on X11: the
// viewer cuts a title to 4083 bytes, on a UTF-8 boundary, wherever it runs.
#pragma once

#include <ostream>
#include <string>

struct TitleCase {
    const char *what;
    std::string title;   // argv[0]
    std::string shown;   // what the window is titled
};

// A case prints as its name in GoogleTest's messages and test list, as the
// tables in a test's unnamed namespace do through tests/support/case_name.h,
// whose operator argument lookup finds for those alone.
inline void PrintTo(const TitleCase &c, std::ostream *out)
{
    *out << c.what;
}

inline const TitleCase longTitleCases[] = {
    {"longest_kept_whole", std::string(4083, 'a'), std::string(4083, 'a')},
    {"one_byte_over", std::string(4084, 'a'), std::string(4083, 'a')},
    {"five_thousand_bytes", std::string(5000, 'a'), std::string(4083, 'a')},
    {"character_across_the_limit", std::string(4082, 'a') + "\xc3\xa9" + std::string(900, 'b'),
     std::string(4082, 'a')},
};

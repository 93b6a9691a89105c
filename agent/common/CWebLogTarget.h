// The request targets of the web log, built from the endpoint settings and a
// record's texts. Pure functions; CWebLog sends one GET per record with them.
//
// A host setting is "name", "name:port" or either followed by a path
// ("analytics.example/track"): the HTTP client takes only the host part, so
// the path becomes a prefix of every request path to that host.
//
// Record texts are placed in the query as written, except that bytes a
// request line cannot carry (space, controls, '"', '#', '%', '<', '>', '\',
// '^', '`', '{', '|', '}', '[', ']' and non-ASCII) are percent-encoded: the
// version record "version=2.1.0 (210)" holds a space.
#pragma once

#include <string>

class CWebLogTarget {
public:
    struct Split {
        std::string host;    // what the HTTP client connects to
        std::string prefix;  // "" or a path starting with '/'
    };

    static Split SplitHost(const std::string& setting);
    static std::string EncodeQueryText(const std::string& text);
    // The click-tracking path for a record's text.
    static std::string ClickPath(const std::string& prefix, const std::string& appHost, const std::string& text);
    // The statistics path for a record's vtext ("/Live?" when empty).
    static std::string StatsPath(const std::string& prefix, const std::string& vtext);
};

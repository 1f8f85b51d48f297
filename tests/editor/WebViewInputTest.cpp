// What the web view accepts from the page before anything else sees it.
#include <gtest/gtest.h>
#include "Shared/vst3/webview/WebBrowserComponent.h"

using qv::WebBrowserComponent;

TEST (WebViewInput, PageJsonIsBoundedBeforeParsing)
{
    auto parse = [] (const std::string& s, size_t maxBytes = 1 << 20)
    { return WebBrowserComponent::parseUntrustedJson (s.data(), s.size(), maxBytes, 32); };

    const auto ok = parse (R"({"eventId":"qv","payload":{"t":"set","v":[[1],{"a":"[[[["}]}})");
    EXPECT_EQ (ok["eventId"].toString(), "qv");
    EXPECT_EQ (ok["payload"]["v"][1]["a"].toString(), "[[[["); // brackets in strings do not count

    const std::string bomb = std::string (200000, '[') + std::string (200000, ']');
    EXPECT_TRUE (parse (bomb).isVoid()); // would overflow the recursive parser's stack
    EXPECT_TRUE (parse (std::string (33, '[') + std::string (33, ']')).isVoid());
    EXPECT_TRUE (parse (std::string (32, '[') + std::string (32, ']')).isArray());

    // Object members, all objects together; a ':' in a string is no member.
    const auto members = [] (int n, const char* key)
    {
        std::string s = "[";
        for (int i = 0; i < n; ++i)
            s += std::string (i ? "," : "") + "{\"" + key + std::to_string (i) + "\":0}";
        return s + "]";
    };
    const int most = WebBrowserComponent::maxJsonMembers;
    EXPECT_EQ (parse (members (most, "k")).size(), most);
    EXPECT_TRUE (parse (members (most + 1, "k")).isVoid());
    EXPECT_TRUE (parse (members (100000, "k")).isVoid());
    EXPECT_EQ (parse (R"({"a:b:c":"d:e"})")["a:b:c"].toString(), "d:e");

    EXPECT_TRUE (parse (R"({"a":1})", 6).isVoid()); // over the size limit
    EXPECT_TRUE (parse (std::string ("{\"a\":1}\0", 8)).isVoid());
    EXPECT_TRUE (parse ("{\"a\":").isVoid());
    EXPECT_TRUE (parse ("").isVoid());
    EXPECT_TRUE (WebBrowserComponent::parseUntrustedJson (nullptr, 4, 100, 32).isVoid());
}

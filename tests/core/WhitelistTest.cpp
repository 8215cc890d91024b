#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "HBRWhitelist.h"
#include "HBRWhitelistPattern.h"
#include "plat/testing/PlatformTest.h"

using namespace harbor;

namespace {

HBRWhitelistPtr whitelistOf(const std::vector<std::string>& entries) {
  auto list = std::make_shared<HBRWhitelist>();
  list->initWithArray(entries);
  return list;
}

struct UrlCase {
  const char* url;
  bool allowed;
};

void expectUrls(const std::vector<std::string>& entries, const std::vector<UrlCase>& cases) {
  auto list = whitelistOf(entries);
  std::string label;
  for (const auto& e : entries) label += "[" + e + "]";
  for (const auto& c : cases) {
    auto url = plat::NSURL::URLWithString(c.url);
    EXPECT_EQ(list->URLIsAllowedLogFailure(url, false), c.allowed) << label << " " << c.url;
  }
}

}  // namespace

TEST(HBRWhitelistPattern, WritesTheExpressionOfAPattern) {
  struct Case {
    const char* pattern;
    bool wildcards;
    const char* expected;
  };
  const Case cases[] = {
      {"example.com", false, "example\\.com$"},
      {"a*b", false, "a\\*b$"},
      {"a*b", true, "a.*b$"},
      {"*", true, ".*$"},
      {"/docs/*", true, "\\/docs(\\/.*)?$"},
      {"/*", true, "(\\/.*)?$"},
      {"/a/*/b", true, "\\/a\\/.*\\/b$"},
      {"/x?(y)+[z]{1}^|$", false, "\\/x\\?\\(y\\)\\+\\[z\\]\\{1\\}\\^\\|\\$$"},
      {"c:\\d", true, "c:\\\\d$"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(HBRWhitelistPattern::regexFromPattern(c.pattern, c.wildcards), c.expected) << c.pattern;

  auto subdomains = std::make_shared<HBRWhitelistPattern>();
  subdomains->initWithScheme("https", "*.example.com", "*", "/*");
  EXPECT_EQ(subdomains->hostExpression(), "([a-z0-9.-]*\\.)?example\\.com$");
  EXPECT_EQ(subdomains->schemeExpression(), "https$");
  EXPECT_FALSE(subdomains->port());
  EXPECT_FALSE(subdomains->pathExpression());
}

TEST(HBRWhitelistPattern, MatchesEachPartAsBuilt) {
  struct Case {
    std::optional<std::string> scheme, host, port, path;
    const char* url;
    bool matches;
  };
  const Case cases[] = {
      // Nothing given: everything, even URLs without host or path.
      {{}, {}, {}, {}, "tel:123", true},
      {"*", "*", "*", "/*", "x-app://any/thing", true},
      // A star inside a host is a literal star, never a wildcard.
      {"http", "a*b.com", {}, {}, "http://a*b.com/", true},
      {"http", "a*b.com", {}, {}, "http://axb.com/", false},
      {"http", "a*b.com", {}, {}, "http://ab.com/", false},
      // Scheme and host ignore letter case; the path does not.
      {"HTTP", "Example.COM", {}, "/A", "http://EXAMPLE.com/A", true},
      {"http", "example.com", {}, "/A", "http://example.com/a", false},
      // A host test fails for a URL without host; a port test for a URL without port.
      {{}, "example.com", {}, {}, "file:///example.com", false},
      {{}, {}, "443", {}, "https://example.com/", false},
      {{}, {}, "443", {}, "https://example.com:443/", true},
      {{}, {}, "0443", {}, "https://example.com:443/", true},
      {{}, {}, "junk", {}, "https://example.com:443/", false},
      // A path without wildcard is one exact path; the URL's trailing "/" does not count.
      {{}, {}, {}, "/docs", "http://h/docs/", true},
      {{}, {}, {}, "/docs", "http://h/docs/a", false},
      {{}, {}, {}, "/a/*/c", "http://h/a/b/x/c", true},
      {{}, {}, {}, "/a/*/c", "http://h/a/c", false},
      {{}, {}, {}, "*.png", "http://h/img/x.png", true},
      {{}, {}, {}, "*.png", "http://h/img/x.png.js", false},
      // The empty path of a URL without one.
      {{}, {}, {}, "/", "http://h", false},
      {{}, {}, {}, "/", "http://h/", true},
  };
  for (const auto& c : cases) {
    auto pattern = std::make_shared<HBRWhitelistPattern>();
    pattern->initWithScheme(c.scheme, c.host, c.port, c.path);
    auto url = plat::NSURL::URLWithString(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->matches(url), c.matches) << c.url << " host " << c.host.value_or("-") << " path "
                                                << c.path.value_or("-");
  }
  EXPECT_FALSE(std::make_shared<HBRWhitelistPattern>()->matches(plat::NSURLPtr()));
}

TEST(HBRWhitelist, WildcardHostsAllowTheDomainAndItsSubdomainsInAnyCase) {
  expectUrls({"*.example.com"}, {
                                    {"http://example.com", true},
                                    {"https://www.example.com/", true},
                                    {"HTTPS://WWW.EXAMPLE.COM/Any/Path?q=1#f", true},
                                    {"http://a.b-c.example.com:8080/x/y", true},
                                    {"https://Deep.Sub.Example.Com", true},
                                    {"ftp://example.com/", false},
                                    {"ws://example.com/", false},
                                    // Look-alikes.
                                    {"http://evilexample.com/", false},
                                    {"http://example.com.evil.com/", false},
                                    {"http://example.comx/", false},
                                    {"http://under_score.example.com/", false},
                                    {"http://example.co/", false},
                                });
}

TEST(HBRWhitelist, PathPrefixesKeepTheirCase) {
  expectUrls({"https://example.com/docs/*"}, {
                                                 {"https://example.com/docs", true},
                                                 {"https://example.com/docs/", true},
                                                 {"https://example.com/docs/a/b", true},
                                                 {"https://example.com/docs/a/b?x=../../y", true},
                                                 {"https://EXAMPLE.com/docs/a", true},
                                                 {"https://example.com/Docs/a", false},
                                                 {"https://example.com/docsx", false},
                                                 {"https://example.com/doc", false},
                                                 {"https://example.com/", false},
                                                 {"http://example.com/docs", false},
                                                 {"https://other.com/docs", false},
                                             });
}

TEST(HBRWhitelist, PortsMustBeNamedWhenTheEntryNamesOne) {
  expectUrls({"http://example.com:8080"}, {
                                              {"http://example.com:8080/", true},
                                              {"http://example.com:8080/any/path", true},
                                              {"http://example.com/", false},
                                              {"http://example.com:80/", false},
                                              {"http://example.com:18080/", false},
                                              {"https://example.com:8080/", false},
                                          });
  // Without a port in the entry every port is fine.
  expectUrls({"example.com"}, {
                                  {"http://example.com:1234/", true},
                                  {"https://example.com/", true},
                                  {"ftp://example.com/", false},
                              });
}

TEST(HBRWhitelist, SchemesWithAndWithoutAnEntry) {
  expectUrls({"tel:*", "https://example.com"},
             {
                 {"tel:+15551234", true},
                 {"tel://555", true},
                 {"sms:+15551234", false},
                 {"mailto:a@example.com", false},
                 {"https://example.com/", true},
                 // http is always a permitted scheme, but still needs an entry.
                 {"http://example.com/", false},
             });
  // A scheme entry for every scheme: the host still has to fit.
  expectUrls({"*://example.com/*"}, {
                                        {"x-app://example.com/a", true},
                                        {"ftp://example.com", true},
                                        {"x-app://other.com/a", false},
                                    });
  // Entry schemes are kept as written, URL schemes compared in lower case.
  expectUrls({"MAILTO:*"}, {{"mailto:a@b.c", false}});
}

TEST(HBRWhitelist, StarAllowsEverythingAndEndsTheList) {
  auto log = std::make_unique<plat::testing::LogCapture>();
  auto list = whitelistOf({"https://example.com", "*", "tel:*"});
  EXPECT_TRUE(log->contains("Unlimited access to network resources"));
  EXPECT_FALSE(list->whitelist());
  EXPECT_FALSE(list->permittedSchemes());
  for (const char* url : {"foo:bar", "file:///etc/passwd", "http://anything/", "javascript:alert(1)"})
    EXPECT_TRUE(list->URLIsAllowed(plat::NSURL::URLWithString(url))) << url;
}

TEST(HBRWhitelist, FileEntriesAndEmptyLists) {
  expectUrls({"file://"}, {
                              {"file:///var/app/www/index.html", true},
                              {"file://localhost/var/x", true},
                              {"FILE:///x", true},
                              {"http://example.com/", false},
                          });
  expectUrls({"content:"}, {{"content://media/1", true}});
  // Nothing listed: nothing allowed, not even http.
  expectUrls({}, {{"http://example.com/", false}, {"file:///x", false}});
  auto uninitialised = std::make_shared<HBRWhitelist>();
  EXPECT_FALSE(uninitialised->URLIsAllowedLogFailure(plat::NSURL::URLWithString("https://example.com/"), false));
  // An empty entry is a host-less entry for http and https: every such URL.
  expectUrls({""}, {{"http://a.example/", true}, {"https://b.example:1/x", true}, {"ftp://c.example/", false}});
}

TEST(HBRWhitelist, IPv4HostsMatchExactly) {
  expectUrls({"http://192.168.1.1"}, {
                                         {"http://192.168.1.1/", true},
                                         {"http://192.168.1.1:8080/a", true},
                                         {"http://192.168.1.10/", false},
                                         {"http://192.168.1.1.evil.com/", false},
                                         {"http://1192.168.1.1/", false},
                                         {"http://192.168.1.1@evil.com/", false},
                                         {"https://192.168.1.1/", false},
                                     });
  // A star in the middle of a host ends the host: the entry names less than it seems to.
  expectUrls({"http://10.0.0.*"}, {{"http://10.0.0.5/", false}, {"http://10.0.0.1/", false}});

  struct Case {
    const char* text;
    bool ipv4;
  };
  const Case cases[] = {{"192.168.0.1", true},   {"0.0.0.0", true},       {"255.255.255.255", true},
                        {"10.*.*.*", true},      {"256.1.1.1", false},    {"1.2.3", false},
                        {"1.2.3.4.5", false},    {"1..3.4", false},       {"a.b.c.d", false},
                        {"1.2.3.-4", false},     {"", false},             {"001.002.003.004", true},
                        {"1.2.3.99999999999", false}};
  for (const auto& c : cases) EXPECT_EQ(HBRWhitelist::isIPv4Address(c.text), c.ipv4) << c.text;
}

TEST(HBRWhitelist, HostileUrlsDoNotPassAsTheAllowedHost) {
  expectUrls({"https://good.com", "https://*.trusted.org"},
             {
                 // The allowed name in the user part: the host is the other one.
                 {"https://good.com@evil.com/", false},
                 {"https://good.com:443@evil.com/", false},
                 {"https://user:good.com@evil.com/", false},
                 {"https://x.trusted.org@evil.com/", false},
                 // The allowed name after the host, in query or fragment.
                 {"https://evil.com/?https://good.com", false},
                 {"https://evil.com#@good.com", false},
                 {"https://evil.com?@good.com", false},
                 {"https://evil.com/good.com", false},
                 // Suffix and prefix look-alikes.
                 {"https://good.com.evil.com/", false},
                 {"https://evilgood.com/", false},
                 {"https://good.comm/", false},
                 {"https://eviltrusted.org/", false},
                 {"https://trusted.org.evil.com/", false},
                 {"https://a.trusted.org.evil.com/", false},
                 // Trailing dots name the same host, but the entry does not say so: refused.
                 {"https://good.com./", false},
                 {"https://x.trusted.org./", false},
                 {"https://good.com../", false},
                 // Percent-encoded hosts are read as the network reads them.
                 {"https://%67ood.com/", true},
                 {"https://GOOD%2Ecom/", true},
                 {"https://evil.com%2F.good.com/", false},
                 {"https://evil.com%2Fgood.com/", false},
                 {"https://good.com%00.evil.com/", false},
                 {"https://good.com%40evil.com/", false},
                 {"https://%2A.trusted.org/", false},
                 {"https://evil.com%25good.com/", false},
                 // The real thing still passes.
                 {"https://good.com/", true},
                 {"https://www.trusted.org/", true},
             });
  // Characters no URL may hold never make a URL to allow.
  for (const char* text : {"https://evil.com\\@good.com/", "https://good.com /", "https://good.com\"/",
                           "https://good.com/<script>", "https://good.com/\n"})
    EXPECT_FALSE(plat::NSURL::URLWithString(text)) << text;
}

TEST(HBRWhitelist, DotSegmentsCannotClimbOutOfAnAllowedFolder) {
  expectUrls({"https://example.com/public/*"}, {
                                                   {"https://example.com/public/../secret", false},
                                                   {"https://example.com/public/%2e%2e/secret", false},
                                                   {"https://example.com/public/%2E%2E/%2E%2E/secret", false},
                                                   {"https://example.com/public%2F..%2Fsecret", false},
                                                   {"https://example.com/public/./a", true},
                                                   {"https://example.com/public/a/../b", true},
                                                   {"https://example.com/public/..a", true},
                                                   // A line break is not "any character".
                                                   {"https://example.com/public/a%0Ab", false},
                                                   {"https://example.com/public/a%E2%80%A8b", false},
                                               });
}

TEST(HBRWhitelist, VeryLongUrlsAreMatchedWithoutBlowUp) {
  // Patterns with many wildcards against long near-misses: the shapes that make a backtracking
  // matcher take exponential time.
  std::string many(200000, 'a');
  expectUrls({"https://example.com/a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"},
             {
                 {("https://example.com/" + many).c_str(), false},
                 {("https://example.com/" + many + "b").c_str(), true},
             });
  std::string labels;
  for (int i = 0; i < 50000; ++i) labels += "a.";
  expectUrls({"*.example.com"}, {
                                    {("https://" + labels + "example.com/").c_str(), true},
                                    {("https://" + labels + "example.org/").c_str(), false},
                                    {("https://" + labels + "_.example.com/").c_str(), false},
                                });
  std::string longPath = "https://example.com/docs/" + std::string(1 << 20, 'x');
  expectUrls({"https://example.com/docs/*"}, {{longPath.c_str(), true}});
  expectUrls({"https://example.com/doc/*"}, {{longPath.c_str(), false}});
}

TEST(HBRWhitelist, EntriesAreReadIntoSchemeHostPortAndPath) {
  struct Case {
    const char* entry;
    std::size_t patterns;
    const char* scheme;  // of the first pattern; nullptr: no test
    const char* host;
    std::optional<std::int64_t> port;
    const char* path;
  };
  const Case cases[] = {
      {"example.com:8080/x", 2, "http$", "example\\.com$", 8080, "\\/x$"},
      {"https://*.example.com/*", 1, "https$", "([a-z0-9.-]*\\.)?example\\.com$", {}, nullptr},
      {"tel:*", 1, "tel$", nullptr, {}, nullptr},
      {"file://", 1, "file$", nullptr, {}, nullptr},
      {"file:///var/www/*", 1, "file$", nullptr, {}, "\\/var\\/www(\\/.*)?$"},
      {"x-app://host", 1, "x-app$", "host$", {}, nullptr},
      // "*." needs a name behind it; otherwise the star alone is the host and the rest is dropped.
      {"*.:1/a", 2, "http$", nullptr, {}, nullptr},
      {"a.b:99999999999999999999999", 2, "http$", "a\\.b$", INT64_MAX, nullptr},
      {"//h/x", 2, "http$", nullptr, {}, "\\/\\/h\\/x$"},
      // A scheme that the entry grammar does not know (digits) is read as a host.
      {"h2c://x", 2, "http$", "h2c$", {}, nullptr},
  };
  for (const auto& c : cases) {
    auto list = whitelistOf({c.entry});
    ASSERT_TRUE(list->whitelist()) << c.entry;
    ASSERT_EQ(list->whitelist()->size(), c.patterns) << c.entry;
    const auto& p = list->whitelist()->front();
    EXPECT_EQ(p->schemeExpression(), c.scheme ? std::optional<std::string>(c.scheme) : std::nullopt) << c.entry;
    EXPECT_EQ(p->hostExpression(), c.host ? std::optional<std::string>(c.host) : std::nullopt) << c.entry;
    EXPECT_EQ(p->port(), c.port) << c.entry;
    EXPECT_EQ(p->pathExpression(), c.path ? std::optional<std::string>(c.path) : std::nullopt) << c.entry;
  }
  EXPECT_EQ(whitelistOf({"tel:*", "sms:", "example.com"})->permittedSchemes(), (std::set<std::string>{"tel", "sms"}));
}

TEST(HBRWhitelist, RejectionsAreLoggedOnlyWhenAsked) {
  plat::testing::LogCapture log;
  auto list = whitelistOf({"https://example.com"});
  auto refused = plat::NSURL::URLWithString("https://evil.com/x?y=1");
  auto schemeRefused = plat::NSURL::URLWithString("gopher://example.com/");
  EXPECT_FALSE(list->URLIsAllowedLogFailure(refused, false));
  EXPECT_FALSE(list->URLIsAllowedLogFailure(schemeRefused, false));
  EXPECT_TRUE(log.lines().empty());

  EXPECT_FALSE(list->URLIsAllowed(refused));
  EXPECT_FALSE(list->URLIsAllowed(schemeRefused));
  EXPECT_TRUE(list->URLIsAllowed(plat::NSURL::URLWithString("https://example.com/")));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR whitelist rejection: url='https://evil.com/x?y=1'",
                                                   "ERROR whitelist rejection: url='gopher://example.com/'"}));

  // The format is filled in, never interpreted.
  list->setWhitelistRejectionFormatString("%s%n %d 100%% [%@] [%@]");
  EXPECT_EQ(list->errorStringForURL(refused), "%s%n %d 100% [https://evil.com/x?y=1] [%@]");
  EXPECT_EQ(list->errorStringForURL(nullptr), "%s%n %d 100% [(null)] [%@]");

  // A page's address may be megabytes long: it is logged cut, as every page text is.
  list->setWhitelistRejectionFormatString("url='%@'");
  std::string longURL = "https://evil.com/?" + std::string(1 << 20, 'q');
  EXPECT_EQ(list->errorStringForURL(plat::NSURL::URLWithString(longURL)),
            "url='" + longURL.substr(0, 16384) + " ... (1032210 more characters cut)'");
}

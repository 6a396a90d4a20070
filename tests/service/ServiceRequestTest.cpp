/*
 * Tests how ServiceRequest signs requests and builds URLs, checking each result against expected
 * values worked out without it. MD5Gen is checked first, against fixed digests and against
 * independentMd5, so the later tests can rely on independentMd5 to predict api_sig. A signing
 * string is the shared secret followed by every parameter name and its value, concatenated in
 * order of name. The URL instead lists the percent-encoded parameters in the method's own order
 * and puts api_sig last. parseQuery decodes a built URL the way a receiver would, which confirms
 * that names come through encoding intact and are signed unencoded.
 */
#include "service/ServiceRequest.h"

#include "IndependentMd5.h"
#include "service/MD5Gen.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvane {
namespace {

using testing::independentMd5;

// Fixed credentials: apiKey appears in every request and sharedSecret starts every signing string.
// K and S are short aliases used to spell out the expected strings.
const ServiceCredentials creds{"0123456789abcdef0123456789abcdef", "fedcba9876543210"};
const std::string K = creds.apiKey;
const std::string S = creds.sharedSecret;
// url() appends '?' and the query directly to this base, which is what the expected URLs below
// assume.
const std::string rest = "https://rest.example/services/rest/";

TEST(MD5Gen, MatchesPublishedVectorsAndMd5sum) {
    struct Case {
        std::string text;
        const char* digest; // nullptr: compare with md5sum
    };
    // The first five cases have fixed digests. The last two have none and are checked against
    // independentMd5; they cover non-ASCII bytes and a 12-byte string with a NUL at index 6, so
    // hashing must use the string's size rather than stop at the first zero byte.
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"Caf\xc3\xa9 \xe2\x98\x95 Milk & eggs", nullptr},
        {std::string("before\0after", 12), nullptr},
    };
    for (const Case& c : cases) {
        // A null digest switches to the independent implementation, so both implementations must
        // agree on exactly the same bytes.
        const std::string expected = c.digest != nullptr ? c.digest : independentMd5(c.text);
        EXPECT_EQ(MD5Gen::returnMD5Hash(c.text), expected) << c.text;
    }
}

// Every method: the signing string as the service builds it, and the URL in
// the method's order with api_sig last.
TEST(ServiceRequest, SignsAndLaysOutEveryMethod) {
    struct Case {
        ServiceRequest request;
        std::string signing;
        std::string query;
    };
    // TaskIds are given as list, taskseries, task: in every case below L1 lands in list_id, S1 in
    // taskseries_id and T9 in task_id.
    const TaskIds ids{"L1", "S1", "T9"};
    // Each case pairs the raw signing string with the encoded query expected before api_sig.
    // getFrob, getToken, checkToken and authPage keep their URL parameters in name order, while
    // the other methods put format last. authPage carries neither format nor method. setTags joins
    // tags with ',' (signed as "home,phone", sent as home%2Cphone), and setDueDate turns true into
    // has_due_time=1.
    const std::vector<Case> cases = {
        {ServiceRequest::getFrob(),
         S + "api_key" + K + "formatjsonmethodrtm.auth.getFrobpermsdelete",
         "api_key=" + K + "&format=json&method=rtm.auth.getFrob&perms=delete"},
        {ServiceRequest::getToken("F1"),
         S + "api_key" + K + "formatjsonfrobF1methodrtm.auth.getToken",
         "api_key=" + K + "&format=json&frob=F1&method=rtm.auth.getToken"},
        {ServiceRequest::checkToken("T1"),
         S + "api_key" + K + "auth_tokenT1formatjsonmethodrtm.auth.checkToken",
         "api_key=" + K + "&auth_token=T1&format=json&method=rtm.auth.checkToken"},
        {ServiceRequest::createTimeline("T1"),
         S + "api_key" + K + "auth_tokenT1formatjsonmethodrtm.timelines.create",
         "api_key=" + K + "&auth_token=T1&method=rtm.timelines.create&format=json"},
        {ServiceRequest::getLists("T1"),
         S + "api_key" + K + "auth_tokenT1formatjsonmethodrtm.lists.getList",
         "api_key=" + K + "&auth_token=T1&method=rtm.lists.getList&format=json"},
        {ServiceRequest::getTasks("T1"),
         S + "api_key" + K + "auth_tokenT1formatjsonmethodrtm.tasks.getList",
         "api_key=" + K + "&auth_token=T1&method=rtm.tasks.getList&format=json"},
        // No "parse": the name arrives as written, "#42" and all.
        {ServiceRequest::addTask("T1", "L1", "Review pull request #42", "TL"),
         S + "api_key" + K +
             "auth_tokenT1formatjsonlist_idL1methodrtm.tasks.addnameReview pull request "
             "#42timelineTL",
         "api_key=" + K +
             "&auth_token=T1&method=rtm.tasks.add&list_id=L1&name=Review%20pull%20request%20%"
             "2342&timeline=TL&format=json"},
        {ServiceRequest::setTags("T1", ids, {"home", "phone"}, "TL"),
         S + "api_key" + K +
             "auth_tokenT1formatjsonlist_idL1methodrtm.tasks.setTagstagshome,phonetask_idT9"
             "taskseries_idS1timelineTL",
         "api_key=" + K +
             "&auth_token=T1&method=rtm.tasks.setTags&list_id=L1&task_id=T9&taskseries_id=S1"
             "&tags=home%2Cphone&timeline=TL&format=json"},
        {ServiceRequest::setDueDate("T1", ids, "2028-03-15T16:30:00Z", true, "TL"),
         S + "api_key" + K +
             "auth_tokenT1due2028-03-15T16:30:00Zformatjsonhas_due_time1list_idL1methodrtm.tasks."
             "setDueDatetask_idT9taskseries_idS1timelineTL",
         "api_key=" + K +
             "&auth_token=T1&method=rtm.tasks.setDueDate&list_id=L1&task_id=T9&taskseries_id=S1"
             "&due=2028-03-15T16%3A30%3A00Z&has_due_time=1&timeline=TL&format=json"},
        {ServiceRequest::setPriority("T1", ids, "2", "TL"),
         S + "api_key" + K +
             "auth_tokenT1formatjsonlist_idL1methodrtm.tasks.setPrioritypriority2task_idT9"
             "taskseries_idS1timelineTL",
         "api_key=" + K +
             "&auth_token=T1&method=rtm.tasks.setPriority&list_id=L1&task_id=T9&taskseries_id=S1"
             "&priority=2&timeline=TL&format=json"},
        {ServiceRequest::getSettings("T1"),
         S + "api_key" + K + "auth_tokenT1formatjsonmethodrtm.settings.getList",
         "api_key=" + K + "&auth_token=T1&method=rtm.settings.getList&format=json"},
        // from_list_id and to_list_id instead of list_id.
        {ServiceRequest::moveTo("T1", ids, "L2", "TL"),
         S + "api_key" + K +
             "auth_tokenT1formatjsonfrom_list_idL1methodrtm.tasks.moveTotask_idT9taskseries_"
             "idS1timelineTLto_list_idL2",
         "api_key=" + K +
             "&auth_token=T1&method=rtm.tasks.moveTo&from_list_id=L1&to_list_id=L2&task_id=T9&"
             "taskseries_id=S1&timeline=TL&format=json"},
        {ServiceRequest::deleteTask("T1", ids, "TL"),
         S + "api_key" + K +
             "auth_tokenT1formatjsonlist_idL1methodrtm.tasks.deletetask_idT9taskseries_"
             "idS1timelineTL",
         "api_key=" + K +
             "&auth_token=T1&method=rtm.tasks.delete&list_id=L1&task_id=T9&taskseries_id=S1&"
             "timeline=TL&format=json"},
        {ServiceRequest::completeTask("T1", ids, "TL"),
         S + "api_key" + K +
             "auth_tokenT1formatjsonlist_idL1methodrtm.tasks.completetask_idT9taskseries_"
             "idS1timelineTL",
         "api_key=" + K +
             "&auth_token=T1&method=rtm.tasks.complete&list_id=L1&task_id=T9&taskseries_id=S1&"
             "timeline=TL&format=json"},
        {ServiceRequest::authPage("F1"), S + "api_key" + K + "frobF1permsdelete",
         "api_key=" + K + "&frob=F1&perms=delete"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signing);
        EXPECT_EQ(c.request.signingString(creds), c.signing);
        // The signature is the MD5 of the raw signing string, not of the encoded query. So "#42"
        // is hashed as written, while the URL carries %2342.
        EXPECT_EQ(c.request.url(rest, creds),
                  rest + "?" + c.query + "&api_sig=" + independentMd5(c.signing));
    }
    // authPage reports the AuthPage endpoint, whereas a REST method such as getTasks reports Rest.
    EXPECT_EQ(ServiceRequest::authPage("F1").endpoint(), ServiceEndpoint::AuthPage);
    EXPECT_EQ(ServiceRequest::getTasks("T").endpoint(), ServiceEndpoint::Rest);
}

TEST(ServiceRequest, EncodesEachValueAsUtf8LeavingOnlyUnreserved) {
    struct Case {
        std::string raw;
        std::string encoded;
    };
    // Every byte outside A-Z, a-z, 0-9 and -._~ becomes %XX with uppercase hex. This includes '+',
    // '/' and '%' itself (for example "100%" gives "100%25"), and multi-byte sequences are encoded
    // byte by byte. A space becomes %20, never '+', and empty input gives empty output.
    const Case cases[] = {
        {"Milk & eggs", "Milk%20%26%20eggs"},
        {"a=b", "a%3Db"},
        {"Caf\xc3\xa9", "Caf%C3%A9"},
        {"1+1", "1%2B1"},
        {"a/b", "a%2Fb"},
        {"100%", "100%25"},
        {"?#[]@!$'()*,;:", "%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "%E6%97%A5%E6%9C%AC"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ServiceRequest::percentEncode(c.raw), c.encoded) << c.raw;
}

// Reads a query the way a server does, independently of our encoder.
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& url) {
    // decode turns each %XX into the byte with that hex value and copies everything else
    // unchanged, so '+' stays '+' instead of becoming a space.
    auto decode = [](const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%' && i + 2 < s.size()) {
                out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                out.push_back(s[i]);
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> out;
    // The query is everything after the first '?'. Pairs are split on '&' and then at the first
    // '=', so any literal '&' or '=' left in an encoded value would show up as extra pairs.
    std::string query = url.substr(url.find('?') + 1);
    std::size_t start = 0;
    // Using <= lets the final pair, which has no trailing '&', be read. start then moves one past
    // the end and the loop stops; for "a=b", start becomes 4 against a size of 3.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string pair = query.substr(start, end - start);
        const std::size_t eq = pair.find('=');
        // For a pair with no '=', eq is npos and npos + 1 wraps to 0, so both the key and the
        // value get the whole pair.
        out.emplace_back(decode(pair.substr(0, eq)), decode(pair.substr(eq + 1)));
        start = end + 1;
    }
    return out;
}

TEST(ServiceRequest, NamesReachTheServiceIntactAndSignedRaw) {
    // The names contain characters that separate a query ('&', '=', '+', '/'), a name that reads
    // like extra parameters, non-ASCII bytes, and leading, trailing and repeated spaces.
    const std::string names[] = {"Milk & eggs",
                                 "a=b",
                                 "x&api_key=evil&perms=delete",
                                 "Caf\xc3\xa9 cr\xc3\xa8me",
                                 "1+1 / 2",
                                 "  two  blanks  "};
    for (const std::string& name : names) {
        const ServiceRequest r = ServiceRequest::addTask("T1", "L1", name, "TL");
        // addTask gives eight parameters in this URL order: api_key, auth_token, method, list_id,
        // name, timeline, format, api_sig. That puts name at index 4 and api_sig at index 7.
        const auto params = parseQuery(r.url(rest, creds));
        ASSERT_EQ(params.size(), 8u) << name; // no parameter injected, none lost
        EXPECT_EQ(params[4].first, "name");
        EXPECT_EQ(params[4].second, name);
        EXPECT_EQ(params[7].first, "api_sig");
        // The signature covers the name exactly as given, before encoding, so it matches what a
        // receiver recomputes from the decoded value.
        EXPECT_EQ(params[7].second, independentMd5(S + "api_key" + K +
                                                   "auth_tokenT1formatjsonlist_idL1methodrtm."
                                                   "tasks.addname" +
                                                   name + "timelineTL"));
    }
}

} // namespace
} // namespace corvane

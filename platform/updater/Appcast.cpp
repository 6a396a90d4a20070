/*
 * Turns the text of an update feed into a list of releases and picks the newest release above an
 * installed version. parse rejects text that opens like an HTML page, has pugixml load the rest,
 * requires an <rss> root with a <channel> child, then reads each <item> using the prefix the root
 * binds to the release namespace. Every refusal comes back through one lambda as a NotAnAppcast
 * status naming the source, with no items. newestNewerThan compares versions through
 * VersionNumber::parse and skips items whose version does not parse.
 */
#include "Appcast.h"

#include "VersionNumber.h"

#include <charconv>
#include <pugixml.hpp>

namespace corvane {

namespace {

// Only text is lowered, so prefix must be given in lower case: "<!DOCTYPE HTML" matches "<!doctype
// html", but an upper-case prefix would never match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char a = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
        if (a != prefix[i])
            return false;
    }
    return true;
}

// Skips only space, newline, carriage return and tab; any other leading character stops the trim.
std::string_view trimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                             text.front() == '\t'))
        text.remove_prefix(1);
    return text;
}

// Catches error and login pages before XML parsing, where they would fail with a parser message; a
// page that does parse as XML is caught by the root name check in parse.
bool looksLikeHtml(std::string_view text) {
    text = trimLeft(text);
    return startsWithNoCase(text, "<!doctype html") || startsWithNoCase(text, "<html");
}

// The prefix the document binds to the release namespace, from the root's
// xmlns declarations; "sparkle" when none does.
std::string releasePrefix(const pugi::xml_node& root) {
    // The first xmlns: attribute whose value is the release namespace wins: xmlns:sp="…" yields
    // "sp". substr on a shorter name just returns the whole name, so it cannot match "xmlns:".
    for (const pugi::xml_attribute& attribute : root.attributes()) {
        const std::string_view name = attribute.name();
        if (name.substr(0, 6) == "xmlns:" && attribute.value() == Appcast::releaseNamespace)
            return std::string(name.substr(6));
    }
    return "sparkle";
}

// All of an element's text: a feed may split it into several sections (CDATA
// cannot hold "]]>").
std::string text(const pugi::xml_node& node) {
    // Joins only the direct text and CDATA children in document order; text inside nested elements
    // is left out, and a missing node gives "" because it has no children.
    std::string result;
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            result += child.value();
    }
    return result;
}

// Each lookup on a missing element or attribute goes through pugixml's empty node, so absent
// fields end up as "" rather than failing.
AppcastItem readItem(const pugi::xml_node& item, const std::string& ns) {
    AppcastItem result;
    result.title = text(item.child("title"));
    result.releaseNotes = text(item.child("description"));
    result.pubDate = text(item.child("pubDate"));
    result.releaseNotesLink = text(item.child((ns + ":releaseNotesLink").c_str()));
    const pugi::xml_node enclosure = item.child("enclosure");
    result.url = enclosure.attribute("url").as_string();
    const std::string_view length = enclosure.attribute("length").as_string();
    // The length must be all digits and fit in 64 bits: "1048576" gives 1048576, while "", "12a",
    // "-1" or an overflowing value leave length at 0.
    std::uint64_t value = 0;
    if (auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), value);
        error == std::errc() && end == length.data() + length.size())
        result.length = value;
    result.edSignature = enclosure.attribute((ns + ":edSignature").c_str()).as_string();
    // The version may sit on the item or, in older feeds, on the enclosure.
    result.version = text(item.child((ns + ":version").c_str()));
    if (result.version.empty())
        result.version = enclosure.attribute((ns + ":version").c_str()).as_string();
    result.displayVersion = text(item.child((ns + ":shortVersionString").c_str()));
    if (result.displayVersion.empty())
        result.displayVersion =
            enclosure.attribute((ns + ":shortVersionString").c_str()).as_string();
    // Last fallback: an item with version "412" and no short version string shows "412".
    if (result.displayVersion.empty())
        result.displayVersion = result.version;
    return result;
}

} // namespace

Appcast::Parsed Appcast::parse(std::string_view textIn, std::string_view source) {
    Parsed parsed;
    // Sets the failure status and returns a copy of parsed, which has no items yet at every call.
    auto refuse = [&](std::string why) {
        parsed.status = UpdateStatus::failure(UpdateStatus::Code::NotAnAppcast,
                                              "The update feed at " + std::string(source) + " " +
                                                  std::move(why));
        return parsed;
    };
    if (looksLikeHtml(textIn))
        return refuse("is a web page, not an update feed.");
    pugi::xml_document document;
    // The explicit size means textIn need not end in a null byte.
    const pugi::xml_parse_result result = document.load_buffer(textIn.data(), textIn.size());
    if (!result)
        return refuse("is not readable XML (" + std::string(result.description()) + " at byte " +
                      std::to_string(result.offset) + ").");
    const pugi::xml_node root = document.document_element();
    // XHTML parses as well-formed XML, so the root name is checked as well.
    if (std::string_view(root.name()) == "html")
        return refuse("is a web page, not an update feed.");
    const pugi::xml_node channel = root.child("channel");
    // A missing channel and a wrong root give the same message: an Atom <feed> root reads "its
    // root element is <feed>".
    if (std::string_view(root.name()) != "rss" || !channel)
        return refuse("is not an RSS update feed (its root element is <" +
                      std::string(root.name()) + ">).");
    const std::string ns = releasePrefix(root);
    // Items are kept in feed order with nothing filtered; items without a version are still listed
    // here.
    for (const pugi::xml_node& item : channel.children("item"))
        parsed.items.push_back(readItem(item, ns));
    return parsed;
}

const AppcastItem* Appcast::newestNewerThan(const std::vector<AppcastItem>& items,
                                            std::string_view installed) {
    // When installed does not parse, current is empty and every item with a parseable version
    // counts as newer.
    const std::optional<VersionNumber> current = VersionNumber::parse(installed);
    const AppcastItem* best = nullptr;
    std::optional<VersionNumber> bestVersion;
    for (const AppcastItem& item : items) {
        const std::optional<VersionNumber> version = VersionNumber::parse(item.version);
        if (!version || (current && *version <= *current))
            continue;
        // Strictly greater, so among equal versions the first in feed order stays: installed "1.2"
        // with items 1.3, 1.5, 1.5 picks the first 1.5.
        if (!bestVersion || *version > *bestVersion) {
            best = &item;
            bestVersion = version;
        }
    }
    // Points into items, so it is valid only while that vector is unchanged.
    return best;
}

} // namespace corvane

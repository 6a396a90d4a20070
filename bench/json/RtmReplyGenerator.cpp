/*
 * Generates a fixed JSON task reply as one string for the JSON benchmarks. A seeded linear
 * congruential generator drives every choice, and one instance is passed by reference through each
 * helper, so the order of calls fixes the output and the same arguments give the same bytes.
 * rtmTasksReply writes the envelope and the lists, appendSeries writes each series with its task,
 * and timestamp and id fill fields.
 */
#include "RtmReplyGenerator.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace corvane::bench {

namespace {

// Deterministic, so every run measures the same bytes.
class Random {
  public:
    std::uint32_t next(std::uint32_t bound) {
        // A 64-bit linear congruential step; the top 31 bits (>> 33) are reduced modulo bound, so
        // bound must not be zero.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::uint32_t>(state_ >> 33) % bound;
    }

  private:
    std::uint64_t state_ = 42;
};

constexpr std::array<std::string_view, 16> names = {
    "Buy milk & eggs",
    "Call the dentist about Tuesday",
    "Pay the electricity bill",
    "Renew passport",
    "Milch und Br\xC3\xB6tchen kaufen",
    "Rendez-vous chez le m\xC3\xA9"
    "decin",
    "\xD0\x9A\xD1\x83\xD0\xBF\xD0\xB8\xD1\x82\xD1\x8C \xD1\x85\xD0\xBB\xD0\xB5\xD0\xB1",
    "\xE6\xAD\xAF\xE5\x8C\xBB\xE8\x80\x85\xE3\x81\xAE\xE4\xBA\x88\xE7\xB4\x84",
    "Caf\xC3\xA9 \xE2\x98\x95 with Anna",
    "Send \\\"quarterly report\\\" to Bob",
    "Water the plants",
    "Book flights for the summer holiday",
    "Fix the bike's back wheel",
    "Write thank-you cards",
    "Return library books",
    "Prepare slides for Monday's meeting",
};
constexpr std::array<std::string_view, 8> tags = {
    "home", "errand", "work", "call", "money", "travel", "someday", "\xC3\xA9t\xC3\xA9"};

std::string timestamp(Random& random) {
    char text[32];
    std::snprintf(text, sizeof text, "20%02u-%02u-%02uT%02u:%02u:%02uZ", 8 + random.next(5),
                  1 + random.next(12), 1 + random.next(28), random.next(24), random.next(60),
                  random.next(60));
    return text;
}

std::string id(Random& random) {
    return std::to_string(10'000'000 + random.next(90'000'000));
}

void appendSeries(std::string& out, Random& random) {
    out += R"({"id":")" + id(random) + R"(","created":")" + timestamp(random) +
           R"(","modified":")" + timestamp(random) + R"(","name":")";
    // Names are pasted unescaped, so each must already hold any JSON escapes it needs.
    out += names[random.next(names.size())];
    out += R"(","source":")";
    out += random.next(3) == 0 ? "email" : "js";
    out += R"(","url":")";
    if (random.next(10) == 0)
        out += R"(http:\/\/www.example.com\/item\/)" + id(random);
    out += R"(","location_id":"","tags":)";
    const std::uint32_t tagCount = random.next(4);
    // No tags are written as an empty array, one or more as an object holding a tag array.
    if (tagCount == 0) {
        out += "[]";
    } else {
        out += R"({"tag":[)";
        for (std::uint32_t t = 0; t < tagCount; ++t) {
            out += t > 0 ? ",\"" : "\"";
            out += tags[random.next(tags.size())];
            out += '"';
        }
        out += "]}";
    }
    // has_due_time follows due: "1" with a due date, "0" with an empty one.
    const bool due = random.next(2) == 0;
    const bool completed = random.next(4) == 0;
    out += R"(,"participants":[],"notes":[],"task":{"id":")" + id(random) + R"(","due":")" +
           (due ? timestamp(random) : "") + R"(","has_due_time":")" + (due ? "1" : "0") +
           R"(","added":")" + timestamp(random) + R"(","completed":")" +
           (completed ? timestamp(random) : "") + R"(","deleted":"","priority":")";
    // Indexes a four-character literal: N, 1, 2 or 3.
    out += "N123"[random.next(4)];
    out += R"(","postponed":")" + std::to_string(random.next(3)) + R"(","estimate":""}})";
}

} // namespace

std::string rtmTasksReply(std::size_t seriesCount, std::size_t lists) {
    Random random;
    std::string out;
    // Reserves about 420 bytes per series plus room for the envelope, to limit regrowth.
    out.reserve(seriesCount * 420 + 256);
    out += R"({"rsp":{"stat":"ok","tasks":{"rev":"8n5ojqu2oa8w4ccwkgg0c8c8o4o0w4s","list":[)";
    for (std::size_t l = 0; l < lists; ++l) {
        if (l > 0)
            out += ',';
        out += R"({"id":")" + id(random) + R"(","taskseries":[)";
        // Integer split of series over lists: 10,000 over 20 gives list l the range [500l,
        // 500(l+1)); 10 over 3 gives lists of 3, 3 and 4.
        const std::size_t first = seriesCount * l / lists;
        const std::size_t last = seriesCount * (l + 1) / lists;
        for (std::size_t s = first; s < last; ++s) {
            if (s > first)
                out += ',';
            appendSeries(out, random);
        }
        out += "]}";
    }
    out += "]}}}";
    return out;
}

} // namespace corvane::bench

/*
 * Builds survey outcomes by hand, renders them as JSON and checks what comes out. One test
 * compares the whole text and so fixes the order of the keys, the indentation and the final line
 * break; the others parse the text and look at single values, which a change of layout leaves
 * alone. Most start from one shared, filled-in server and change it before the outcome is judged,
 * since judgement and document have to describe the same state.
 */
#include "report/json.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/survey_outcome_builder.h"

namespace feedwatch {
namespace {

using nlohmann::json;

// Fills in nearly all that a server can report. Its times are fixed numbers that fit a run started
// at 1797928800: whoever moves the start has to move these and the expected ages along with it.
server_result posting_server() {
    server_result server;
    server.entry = "nntps://news.example.test";
    server.scheme = "nntps";
    server.host = "news.example.test";
    server.port = 563;
    server.address = "127.0.0.2:563";
    server.tls_protocol = "TLSv1.3";
    server.tls_cipher = "TLS_AES_256_GCM_SHA384";
    // 30 days and an hour after the run's start.
    server.certificate = tls_certificate{"CN=news.example.test,O=Example", 1800524400};
    server.greeting_code = 200;
    server.greeting_text = "200 ready";
    server.greeting_seconds = 0.012;
    server.status = server_status::posting;
    server.reader_mode_asked = true;
    server.reader_mode_code = 200;
    server.login = login_outcome::logged_in;
    // The flag tells failures from information: false is written as the kind "information", true
    // as "failure".
    server.notes = {{false, "TLSv1.3, certificate verified for news.example.test"}};
    server.clock = server_clock{1797928799, -1};
    group_result carried;
    carried.name = "misc.test";
    carried.outcome = group_outcome::articles;
    carried.count = 934;
    carried.first = 1;
    carried.last = 934;
    carried.newest.emplace();
    carried.newest->number = 934;
    // The blanks at both ends are there to be trimmed; the "(UTC)" stays in the expected text.
    carried.newest->date_as_received = " Tue, 22 Dec 2026 08:30:00 +0000 (UTC) ";
    // The run's start less 600 seconds, which is the age below. The freshness has a time of its
    // own, 30 seconds later, and so an age of 570.
    carried.newest->utc = 1797928200;
    carried.newest->age_seconds = 600;
    carried.newest->lag_seconds = 0;
    carried.freshness = group_freshness{1797928230, 570, 0, freshness_source::overview, 20, 1};
    // Gives 4 planned, asked and answered, 1 of them missing. The 2 carried and 1 pending set
    // below account for the rest; malformed and expired stand outside that sum.
    carried.propagation = testing::asked_of(4, 1, {"<lost@example.test>"});
    carried.propagation->carried = 2;
    carried.propagation->malformed = 2;
    carried.propagation->expired = 4;
    carried.propagation->pending = 1;
    // The expected document has the number of pending articles but no list of their ids.
    carried.propagation->pending_ids = {"<late@example.test>"};
    // 81 arrivals of 90 expected make 0.9. The week has no value and is written as null.
    carried.completion = group_completion{0.9, std::nullopt, 81, 90};
    // 30 and a half days, which shows that the document cuts its days to whole ones. The
    // certificate's 30 days and an hour come out as 30 likewise.
    carried.retention = group_retention{1795293600, 30 * 86400 + 12 * 3600};
    group_result absent;
    absent.name = "alt.test";
    absent.outcome = group_outcome::absent;
    // Has to keep the order of group_list in one_server_outcome: a judgement holds bare states
    // without names, so position is what ties a state to its group.
    server.groups = {carried, absent};
    return server;
}

survey_outcome one_server_outcome() {
    survey_outcome outcome;
    outcome.started = 1797928800;
    outcome.finished = 1797928801;
    outcome.group_list = {"misc.test", "alt.test"};
    outcome.servers = {posting_server()};
    return outcome;
}

TEST(render_json, the_whole_document) {
    // The raw string is broken off once to join in FEEDWATCH_VERSION, which has to be a string
    // literal for that. The judgement follows from the default thresholds: 1 article missing
    // reaches its limit of 1 and an absent group warns, while a certificate with 30 days left is
    // above its 21.
    const std::string expected = R"json({
  "schema": 1,
  "version": ")json" FEEDWATCH_VERSION R"json(",
  "started": 1797928800,
  "started_iso": "2026-12-22T08:40:00Z",
  "finished": 1797928801,
  "finished_iso": "2026-12-22T08:40:01Z",
  "error": null,
  "judgement": {
    "state": "warning",
    "problems": [
      {
        "state": "warning",
        "kind": "missing",
        "subject": "cell",
        "server": "nntps://news.example.test",
        "group": "misc.test",
        "text": "nntps://news.example.test misc.test: 1 article missing that other servers carry (warning from 1)"
      },
      {
        "state": "warning",
        "kind": "absent",
        "subject": "cell",
        "server": "nntps://news.example.test",
        "group": "alt.test",
        "text": "nntps://news.example.test alt.test: absent"
      }
    ],
    "notices": [],
    "servers": [
      {
        "entry": "nntps://news.example.test",
        "state": "warning",
        "skipped": false,
        "groups": [
          {
            "name": "misc.test",
            "state": "warning"
          },
          {
            "name": "alt.test",
            "state": "warning"
          }
        ]
      }
    ]
  },
  "groups": [
    "misc.test",
    "alt.test"
  ],
  "servers": [
    {
      "entry": "nntps://news.example.test",
      "scheme": "nntps",
      "host": "news.example.test",
      "port": 563,
      "address": "127.0.0.2:563",
      "tls": {
        "protocol": "TLSv1.3",
        "cipher": "TLS_AES_256_GCM_SHA384",
        "certificate": {
          "subject": "CN=news.example.test,O=Example",
          "not_after": 1800524400,
          "not_after_iso": "2027-01-21T09:40:00Z",
          "days_left": 30
        }
      },
      "greeting": {
        "code": 200,
        "text": "200 ready",
        "seconds": 0.012
      },
      "status": "posting",
      "reader_mode": {
        "code": 200
      },
      "login": "logged_in",
      "timed_out": false,
      "clock": {
        "utc": 1797928799,
        "offset_seconds": -1
      },
      "groups": [
        {
          "name": "misc.test",
          "outcome": "articles",
          "code": null,
          "count": 934,
          "first": 1,
          "last": 934,
          "failure": null,
          "newest": {
            "number": 934,
            "date": "Tue, 22 Dec 2026 08:30:00 +0000 (UTC)",
            "utc": 1797928200,
            "utc_iso": "2026-12-22T08:30:00Z",
            "age_seconds": 600,
            "lag_seconds": 0
          },
          "freshness": {
            "utc": 1797928230,
            "utc_iso": "2026-12-22T08:30:30Z",
            "age_seconds": 570,
            "lag_seconds": 0,
            "from": "overview",
            "articles_read": 20,
            "future_dated": 1
          },
          "propagation": {
            "planned": 4,
            "asked": 4,
            "answered": 4,
            "carried": 2,
            "missing": 1,
            "unasked": 0,
            "unasked_reason": null,
            "missing_ids": [
              "<lost@example.test>"
            ],
            "pending": 1,
            "malformed": 2,
            "expired": 4,
            "held_alone": 0,
            "held_alone_ids": []
          },
          "retention": {
            "oldest_utc": 1795293600,
            "oldest_iso": "2026-11-21T20:40:00Z",
            "days": 30
          },
          "completion": {
            "day": 0.9,
            "week": null,
            "arrivals_day": 81,
            "expected_day": 90
          }
        },
        {
          "name": "alt.test",
          "outcome": "absent",
          "code": null,
          "count": null,
          "first": null,
          "last": null,
          "failure": null,
          "newest": null,
          "freshness": null,
          "propagation": null,
          "retention": null,
          "completion": null
        }
      ],
      "notes": [
        {
          "kind": "information",
          "text": "TLSv1.3, certificate verified for news.example.test"
        }
      ]
    }
  ],
  "notes": []
}
)json";
    EXPECT_EQ(render_json(one_server_outcome(), judge_survey(one_server_outcome(), {})), expected);
}

TEST(render_json, a_refused_group_has_its_code_and_a_cut_server_says_so) {
    survey_outcome outcome = one_server_outcome();
    auto& server = outcome.servers[0];
    server.groups[1].outcome = group_outcome::refused;
    server.groups[1].code = 502;
    server.timed_out = true;
    const auto document = json::parse(render_json(outcome, judge_survey(outcome, {})));
    const auto& written = document["servers"][0];
    EXPECT_EQ(written["timed_out"], true);
    EXPECT_EQ(written["groups"][1]["outcome"], "refused");
    EXPECT_EQ(written["groups"][1]["code"], 502);
    EXPECT_EQ(written["groups"][1]["count"], nullptr);
}

TEST(render_json, the_first_missing_ids_are_listed) {
    survey_outcome outcome = one_server_outcome();
    auto& propagation = *outcome.servers[0].groups[0].propagation;
    propagation.missing_ids.clear();
    for (int i = 0; i < 25; ++i) {
        propagation.missing_ids.push_back("<" + std::to_string(i) + "@t>");
    }
    // The number is a field of its own and isn't taken from the list, so it is set along with the
    // ids. The document keeps the full 25 while it lists the first 20 ids, 0 to 19.
    propagation.missing = 25;
    // A copy and not a reference: the parsed document is a temporary that ends with this
    // statement.
    const auto written =
        json::parse(render_json(outcome, judge_survey(outcome, {})))["servers"][0]["groups"][0];
    ASSERT_EQ(written["propagation"]["missing_ids"].size(), 20U);
    EXPECT_EQ(written["propagation"]["missing_ids"].back(), "<19@t>");
    EXPECT_EQ(written["propagation"]["missing"], 25);
}

TEST(render_json, a_server_that_never_greeted_has_nulls_and_no_groups) {
    survey_outcome outcome;
    outcome.group_list = {"misc.test"};
    // Fields left at their defaults are what should become null. tls and greeting are then null as
    // a whole, not objects full of nulls.
    server_result silent;
    silent.entry = "bad entry:x";
    silent.status = server_status::no_response;
    silent.notes = {{true, "Error connecting socket!!"}};
    // Keeps the groups of the shared server, yet an empty list is expected for it: the status
    // decides, not what the groups hold.
    server_result refused = posting_server();
    refused.status = server_status::refused;
    outcome.servers = {silent, refused};
    const json document = json::parse(render_json(outcome, judge_survey(outcome, {})));
    const json& first = document["servers"][0];
    for (const char* name :
         {"scheme", "host", "port", "address", "tls", "greeting", "reader_mode"}) {
        EXPECT_TRUE(first[name].is_null()) << name;
    }
    EXPECT_EQ(first["status"], "no_response");
    EXPECT_EQ(first["login"], "not_asked");
    EXPECT_EQ(first["notes"],
              json::parse(R"([{"kind":"failure","text":"Error connecting socket!!"}])"));
    EXPECT_EQ(document["servers"][1]["status"], "refused");
    EXPECT_EQ(document["servers"][1]["groups"], json::array());
}

TEST(render_json, text_that_is_not_utf8_is_replaced_and_a_hidden_count_is_null) {
    survey_outcome outcome = one_server_outcome();
    server_result& server = outcome.servers[0];
    // Three bytes here aren't valid UTF-8, and each is replaced by one U+FFFD, the bytes ef bf bd:
    // one after "caf", two before "ready".
    server.greeting_text = "200 caf\xe9 \xff\xfe ready";
    // The literal is split because a hex escape takes in as many hex digits as follow, and the c
    // would be read as part of it.
    server.groups[0].newest->date_as_received = " Tue, 22 D\xe9"
                                                "c 2026";
    server.groups[0].count = withheld_number::withheld(3);
    const std::string text = render_json(outcome, judge_survey(outcome, {}));
    // Parsing is a check in itself, as it would throw on a byte that isn't UTF-8.
    const json document = json::parse(text);
    EXPECT_EQ(document["servers"][0]["greeting"]["text"],
              "200 caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd ready");
    EXPECT_EQ(document["servers"][0]["groups"][0]["newest"]["date"], "Tue, 22 D\xef\xbf\xbd"
                                                                     "c 2026");
    EXPECT_TRUE(document["servers"][0]["groups"][0]["count"].is_null());
}

TEST(render_json, a_run_that_ended_early_names_its_error) {
    survey_outcome outcome;
    outcome.started = 1797928800;
    outcome.finished = 1797928800;
    // The error comes from the third argument and not from the judgement's message; the two texts
    // differ to show that. Without the argument the key is null, as in the whole document.
    const json document = json::parse(
        render_json(outcome, judgement_not_run("configuration feedwatch.ini not readable"),
                    "Can't create input file"));
    EXPECT_EQ(document["error"], "Can't create input file");
    // The lists are there even when the run got nowhere, so a reader can loop over them without
    // testing for null.
    EXPECT_EQ(document["servers"], json::array());
    EXPECT_EQ(document["groups"], json::array());
    EXPECT_EQ(document["schema"], 1);
}

} // namespace
} // namespace feedwatch

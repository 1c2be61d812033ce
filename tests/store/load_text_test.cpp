// The answer of load_messages is written straight from the rows: byte for byte the text that
// writing the records gives, whatever the stored texts hold.
#include "gunzip.h"
#include "store/record_rows.h"
#include "store/records_json.h"
#include "store/sessions.h"
#include "store_support.h"
#include "util/gzip.h"
#include "util/json_dump.h"

namespace tandrel {
namespace {
using storetest::insert_session_row;

// The record road: rows → records → JSON value → text.
std::string record_text(test::TestApp& app, const std::string& session_id) {
  auto db = app.app.db->lock();
  auto st = db->prepare("SELECT " + column_list<ChatMessage>() +
                        " FROM messages WHERE session_id = ?1 ORDER BY timestamp ASC, rowid ASC");
  st.bind(1, session_id);
  std::vector<ChatMessage> out;
  while (st.step()) out.push_back(from_row<ChatMessage>(st));
  return dump_json(Json(out));
}

TEST(LoadText, SameBytesAsTheRecordRoad) {
  using namespace std::string_literals;
  std::vector<std::string> contents = {
      "",
      "schlicht",
      "\"Anführung\" und \\Rückstrich\\ und /Schrägstrich/",
      "\b\f\n\r\t \x01\x02\x1f\x7f Steuerzeichen",
      "Emoji 😀🧪 und Umlaute äöüß, CJK 漢字, U+FFFF \xEF\xBF\xBF",
      "Null\0Byte\0"s,
      "ungültig \xff\xfe am Stück",
      "abgeschnitten \xe2\x82",
      "Überlang \xc0\xaf und Surrogat \xed\xa0\x80 und zu groß \xf4\x90\x80\x80",
      "am Ende \xf0\x9f\x98",
      "\xc3",
      "gemischt \xe2\x82\xac\xe2\x82 \"\n\xff\0"s,
  };
  // Plain text is read many bytes at a time: each kind of byte that needs a look, at every place
  // of a plain run longer than two such blocks.
  for (const std::string& special :
       std::vector<std::string>{"\"", "\\", "\n", "\x1f", "\x7f", " ", "ä", "😀", "\xff", "\0"s})
    for (std::size_t at = 0; at <= 40; ++at) contents.push_back(std::string(40, 'x').insert(at, special));
  // Enough rows after them for the JSON to be written in several batches while the rows are read.
  for (std::size_t k = 0, kinds = contents.size(); k < 500; ++k)
    contents.push_back(contents[k % kinds] + std::string(2000, 'z'));
  test::TestApp app({register_store_commands});
  insert_session_row(app, "s", "S", std::nullopt, "u");
  {
    auto db = app.app.db->lock();
    int n = 0;
    for (const auto& c : contents) {
      ChatMessage m;
      m.id = "m" + std::to_string(n);
      m.session_id = "s";
      m.role = n % 2 ? "assistant" : "user";
      m.content = c;
      if (n % 3 == 0) m.model = c;  // optional fields hold the same texts, or stay NULL
      if (n % 4 == 1) m.agent_id = "agent \"" + c;
      m.timestamp = "2026-03-01T10:00:" + std::to_string(10 + n) + ".000Z";
      save_message(*db, m);
      ++n;
    }
  }
  auto [ok, body] = app.invoke("load_messages", R"({"sessionId":"s"})");
  ASSERT_TRUE(ok) << body;
  EXPECT_EQ(body, record_text(app, "s"));
  // A caller that takes large answers compressed gets the same text as one gzip member (in its
  // Latin-1 form) once it is longer than the caller's limit, and plain text up to it.
  for (std::size_t limit : {std::size_t{1}, std::size_t{1000}, body.size() - 1, body.size(), body.size() + 1}) {
    auto [ok_limited, limited] = app.invoke("load_messages", R"({"sessionId":"s"})", limit);
    ASSERT_TRUE(ok_limited) << limited;
    EXPECT_EQ(is_gzip(limited), body.size() > limit) << "limit " << limit;
    EXPECT_EQ(is_gzip(limited) ? test::gunzip(limited) : limited, is_gzip(limited) ? to_latin1_json(body) : body)
        << "limit " << limit;
  }

  auto [ok_empty, empty] = app.invoke("load_messages", R"({"sessionId":"leer"})");
  ASSERT_TRUE(ok_empty);
  EXPECT_EQ(empty, "[]");
}

// Also when it comes last, after several MiB of rows: a caller that takes the answer compressed
// gets the same error while the rows before are still being compressed.
TEST(LoadText, AColumnOfTheWrongTypeFailsAsTheRowReaderDoes) {
  for (int rows_before : {0, 2000})
    for (std::size_t limit : {std::size_t{0}, std::size_t{1}}) {
      test::TestApp app({register_store_commands});
      insert_session_row(app, "s", "S", std::nullopt, "u");
      // Rows of 3.6 KB; the wrong one sorts after them.
      storetest::exec(app,
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(rows_before) +
                          ") INSERT INTO messages (id, session_id, role, content, timestamp) SELECT 'r' || i, 's', "
                          "'user', replace(hex(zeroblob(400)), '00', 'äö😀 '), 't' || i FROM n WHERE " +
                          std::to_string(rows_before) + " > 0");
      storetest::exec(app,
                      "INSERT INTO messages (id, session_id, role, content, timestamp) "
                      "VALUES ('m', 's', 'user', X'4142', 'z')");
      std::string expected;
      try {
        record_text(app, "s");
      } catch (const DbError& e) {
        expected = e.what();
      }
      ASSERT_FALSE(expected.empty());
      auto [ok, body] = app.invoke("load_messages", R"({"sessionId":"s"})", limit);
      EXPECT_FALSE(ok) << rows_before << " rows before, limit " << limit;
      EXPECT_EQ(body, expected) << rows_before << " rows before, limit " << limit;
    }
}

}  // namespace
}  // namespace tandrel

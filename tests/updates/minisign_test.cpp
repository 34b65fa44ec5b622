// Package signatures: real minisign files made with throwaway keys, and
// every way a signature or key can be wrong.
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "updates/minisign.h"
#include "updates/signing.h"

namespace {

using namespace updates_test;
using updates::PublicKey;

// The two key pairs come from the real minisign tool and are made once per suite, in static setup.
// They and their folder are static pointers shared by every test in the suite.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder is created first and deleted last, after both keys, in TearDownTestSuite.
    dir_ = new test::TempDir();
    ours_ = new Key(Key::generate(dir_->path(), "ours"));
    theirs_ = new Key(Key::generate(dir_->path(), "theirs"));
  }
  static void TearDownTestSuite() {
    delete ours_;
    delete theirs_;
    delete dir_;
  }

  // A package file with these bytes.
  std::string package(const std::string& bytes) {
    // gtest builds a new fixture for each test, so count_ restarts at zero. Package paths are
    // unique within a test but are reused across tests in the shared folder.
    const std::string path = dir_->path() + "/package-" + std::to_string(++count_);
    write_text(path, bytes);
    return path;
  }
  PublicKey key() const {
    // The key is read from the Base64 of the public-key file, the form the build compiles in. On
    // failure a default PublicKey is returned after the failure has been recorded.
    auto k = PublicKey::from_base64(ours_->pub_base64);
    EXPECT_TRUE(k) << k.error().display();
    return k ? *k : PublicKey{};
  }

  static test::TempDir* dir_;
  static Key* ours_;
  static Key* theirs_;
  int count_ = 0;
};

test::TempDir* MinisignTest::dir_ = nullptr;
Key* MinisignTest::ours_ = nullptr;
Key* MinisignTest::theirs_ = nullptr;

// The key id as minisign prints it in a public key's comment.
std::string printed_id(const Key& key) {
  // The first line of a public-key file is its untrusted comment, and the key id is the text after
  // its last space.
  const std::string first = lines(key.pub_text)[0];
  return first.substr(first.rfind(' ') + 1);
}

TEST_F(MinisignTest, GoodSignaturesOfBothFormsVerify) {
  const std::string bytes = "\x7f" "ELF new program\0with a zero"
                            "\xff";
  // false makes a prehashed signature and true adds minisign's -l flag for the legacy form. The
  // same bytes must verify both ways.
  for (bool legacy : {false, true}) {
    const std::string path = package(bytes);
    const std::string sig = ours_->sign(path, "timestamp:1714557600\tfile:q.AppImage", legacy);
    // verify takes the received bytes, the Base64 of the whole .minisig file as the manifest
    // carries it, and our key. It returns an object giving back the bytes and the trusted comment.
    auto verified = updates::verify(bytes, base64(sig), key());
    ASSERT_TRUE(verified) << (legacy ? "legacy: " : "prehashed: ") << verified.error().display();
    EXPECT_EQ(verified->bytes(), bytes);
    EXPECT_EQ(verified->trusted_comment(), "timestamp:1714557600\tfile:q.AppImage");
  }
  // An empty package is still a signed package.
  const std::string empty = package("");
  // An empty package with the default prehashed form must still verify.
  EXPECT_TRUE(updates::verify("", base64(ours_->sign(empty, "empty")), key()));
}

// bytes and signature transform what verify receives, with `same` leaving it unchanged. error is a
// substring that display() must contain.
struct TamperCase {
  const char* name;
  std::function<std::string(const std::string& bytes)> bytes;          // what arrived
  std::function<std::string(const std::string& signature)> signature;  // the file's text
  const char* error;                                                   // part of the error
  bool theirs = false;                                                 // signed with the other key
  bool legacy = false;
};

TEST_F(MinisignTest, AnyChangeOrForeignKeyIsRefused) {
  // 70,000 bytes keeps the flip at index 40,000 inside the package.
  const std::string bytes(70'000, 'q');
  auto same = [](const std::string& s) { return s; };
  // edit_line rewrites one line of the signature file through f. It rejoins the lines with a line
  // break after each one, including the last.
  auto edit_line = [](std::size_t index, std::function<std::string(std::string)> f) {
    return [index, f](const std::string& sig) {
      auto l = lines(sig);
      l[index] = f(l[index]);
      return join(l);
    };
  };
  // The signature line's key id replaced by ours, the signature left theirs.
  auto claim_our_id = [this](const std::string& sig) {
    auto l = lines(sig);
    std::string raw = unbase64(l[1]);
    const std::string our_raw = unbase64(lines(ours_->pub_text)[1]);
    raw.replace(2, 8, our_raw.substr(2, 8));
    l[1] = base64(raw);
    return join(l);
  };
  const std::vector<TamperCase> cases{
      {"one flipped byte in the package",
       [](std::string b) { b[40'000] ^= 0x01; return b; }, same, "signature does not match"},
      {"one flipped byte, legacy form",
       [](std::string b) { b[0] ^= 0x80; return b; }, same, "signature does not match", false,
       true},
      {"a byte cut from the package", [](std::string b) { b.pop_back(); return b; }, same,
       "signature does not match"},
      {"another key", same, same, "signed with key", true},
      {"another key claiming our key id", same, claim_our_id, "signature does not match", true},
      {"changed trusted comment", same,
       edit_line(2, [](std::string l) { return l + "0"; }), "trusted comment"},
      {"trusted comment swapped for an untrusted line", same,
       edit_line(2, [](std::string l) { return "untrusted" + l.substr(7); }),
       "not a minisign signature"},
      {"truncated after the signature line", same,
       [](const std::string& s) {
         auto l = lines(s);
         l.resize(2);
         return join(l);
       },
       "not a minisign signature"},
      {"signature line cut short", same,
       edit_line(1, [](std::string l) { return l.substr(0, 96); }), "wrong length"},
      {"trusted comment signature cut short", same,
       edit_line(3, [](std::string l) { return l.substr(0, 84); }), "wrong length"},
      {"signature line not Base64", same,
       edit_line(1, [](std::string l) { return l.replace(10, 1, "*"); }), "not valid Base64"},
      {"unknown algorithm", same,
       edit_line(1, [](std::string l) {
         std::string raw = unbase64(l);
         raw[1] = 'X';
         return base64(raw);
       }),
       "unknown algorithm"},
      {"prehashed marker on a legacy signature", same,
       edit_line(1, [](std::string l) {
         std::string raw = unbase64(l);
         raw[1] = 'D';
         return base64(raw);
       }),
       "signature does not match", false, true},
      {"empty signature", same, [](const std::string&) { return std::string(); },
       "not a minisign signature"},
  };
  for (const auto& c : cases) {
    const std::string path = package(bytes);
    // Every case signs a new copy of the same bytes, with the trusted comment "release 1.0.3".
    const std::string sig = (c.theirs ? theirs_ : ours_)->sign(path, "release 1.0.3", c.legacy);
    // Verification always uses our key, whoever signed.
    auto verified = updates::verify(c.bytes(bytes), base64(c.signature(sig)), key());
    ASSERT_FALSE(verified) << c.name;
    EXPECT_NE(verified.error().display().find(c.error), std::string::npos)
        << c.name << ": " << verified.error().display();
  }
  // The signature field itself must be Base64 of the file.
  const std::string sig = ours_->sign(package(bytes), "x");
  EXPECT_FALSE(updates::verify(bytes, sig, key())) << "the raw file is not the manifest's form";
}

TEST_F(MinisignTest, ForeignKeyIdIsNamedAsMinisignPrintsIt) {
  const std::string path = package("abc");
  // Signed by the other key, the error must name both key ids as minisign prints them.
  auto verified = updates::verify("abc", base64(theirs_->sign(path, "x")), key());
  ASSERT_FALSE(verified);
  const std::string text = verified.error().display();
  EXPECT_NE(text.find(printed_id(*theirs_)), std::string::npos) << text;
  EXPECT_NE(text.find(printed_id(*ours_)), std::string::npos) << text;
}

TEST_F(MinisignTest, PublicKeyForms) {
  // file_line builds a public-key file around any raw bytes, so each wrong key length or algorithm
  // can be tried.
  auto file_line = [](const std::string& raw) {
    return "untrusted comment: minisign public key\n" + base64(raw) + "\n";
  };
  // The raw key line is 42 bytes: 2 algorithm bytes, the 8-byte key id used in claim_our_id, and
  // then the key itself. The parsed key must equal that last part, substr(10).
  const std::string good_raw = unbase64(lines(ours_->pub_text)[1]);
  ASSERT_EQ(good_raw.size(), 42u);
  const std::vector<std::pair<const char*, std::string>> bad{
      {"empty", ""},
      {"no comment line", lines(ours_->pub_text)[1] + "\n"},
      {"key line not Base64", "untrusted comment: x\n%%%%\n"},
      {"short key", file_line(good_raw.substr(0, 41))},
      {"long key", file_line(good_raw + "x")},
      {"other algorithm", file_line("ED" + good_raw.substr(2))},
  };
  // Every bad form must be refused both as file text and as its Base64.
  for (const auto& [name, text] : bad) {
    EXPECT_FALSE(PublicKey::parse(text)) << name;
    EXPECT_FALSE(PublicKey::from_base64(base64(text))) << name;
  }
  // from_base64 given the plain file text, not its Base64, must refuse it.
  EXPECT_FALSE(PublicKey::from_base64(ours_->pub_text)) << "the file itself is not its Base64";
  auto parsed = PublicKey::parse(ours_->pub_text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::string(parsed->key.begin(), parsed->key.end()), good_raw.substr(10));
}

TEST(ReleaseKeyTest, TheCompiledInKeyIsAMinisignKeyOfThe152CharacterForm) {
  // The release key file is read from config/update.pub under QUILLMERE_SOURCE_DIR.
  const auto file = std::filesystem::path(QUILLMERE_SOURCE_DIR) / "config/update.pub";
  const std::string text = read_text(file.string());
  ASSERT_FALSE(text.empty()) << file;
  // The Base64 of the whole file must be 152 characters long and must parse as a public key.
  EXPECT_EQ(base64(text).size(), 152u);
  auto key = PublicKey::from_base64(base64(text));
  EXPECT_TRUE(key) << key.error().display();
}

}  // namespace

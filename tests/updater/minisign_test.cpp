// Minisign checks: our verifier against signatures made here and by the
// Debian signing tool, and the updater's wrapped error texts.

#include "updater/minisign.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.h"
#include "support/files.h"
#include "support/minisign_key.h"
#include "support/temp_dir.h"
#include "updater/signature_check.h"

namespace zorvane::updater {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Replaces the trusted comment line of a signature file, keeping the rest.
std::string with_trusted_comment(std::string file, std::string_view comment) {
  // The search starts behind the first line because "untrusted comment: " itself contains "trusted
  // comment: " and would match too early.
  const std::size_t start = file.find("trusted comment: ", file.find('\n'));
  const std::size_t end = file.find('\n', start);
  // The global signature on the line below is left as it was, so it no longer fits the new
  // comment.
  return file.replace(start, end - start, "trusted comment: " + std::string(comment));
}

// Relabels the algorithm of the signature line ("Ed" <-> "ED").
std::string with_algorithm(const std::string& file, char second) {
  // The second line holds the base64 of the algorithm letters, the key id and the signature; it
  // has to be decoded and encoded again to change a single letter.
  const std::size_t start = file.find('\n') + 1;
  const std::size_t end = file.find('\n', start);
  std::vector<std::uint8_t> bytes;
  base::base64_decode(std::string_view(file).substr(start, end - start), 1000, bytes);
  // Byte 0 stays 'E'. Byte 1 tells the forms apart: 'd' for a signature over the data itself, 'D'
  // for one over its BLAKE2b hash.
  bytes[1] = static_cast<std::uint8_t>(second);
  std::string copy = file;
  return copy.replace(start, end - start, base::base64_encode(bytes));
}

// Each signature here is well formed and must parse, so the refusals come from verify_minisign
// alone.
TEST(Minisign, SignatureForms) {
  const testing::MinisignKey key;
  const std::string data = "{\"manifestVersion\": 11}";
  // The errors tell the failing part apart. With a changed trusted comment the data signature
  // still holds and only the global one fails. With another id the key material would fit, but the
  // id is compared as well; its bytes 1 to 8 are printed last byte first, as 0807060504030201. A
  // relabelled signature is checked against the hash instead of the data, or the reverse, and so
  // cannot match.
  struct Case {
    const char* name;
    std::string signature;
    std::string data;
    const char* error;  // nullptr: good
  } cases[] = {
      {"prehashed", key.sign(data, "timestamp:1"), data, nullptr},
      {"legacy", key.sign(data, "timestamp:1", false), data, nullptr},
      {"tampered body", key.sign(data), data + " ", "does not match the data"},
      {"tampered trusted comment",
       with_trusted_comment(key.sign(data, "timestamp:1"), "timestamp:2"), data,
       "trusted comment is not covered"},
      {"another key", testing::MinisignKey().sign(data), data, "not with the trusted key"},
      {"same key, other id", key.with_key_id({1, 2, 3, 4, 5, 6, 7, 8}).sign(data), data,
       "made with key 0807060504030201"},
      {"legacy relabelled as prehashed", with_algorithm(key.sign(data, "t", false), 'D'), data,
       "does not match the data"},
      {"prehashed relabelled as legacy", with_algorithm(key.sign(data, "t", true), 'd'), data,
       "does not match the data"},
  };
  // The key goes through its file text, so the id and key bytes compared below are the parsed
  // ones.
  auto public_key = parse_minisign_public_key(key.public_key_file());
  ASSERT_TRUE(public_key) << public_key.error();
  for (const Case& c : cases) {
    auto sig = parse_minisign_signature(c.signature);
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    auto verdict = verify_minisign(*public_key, *sig, c.data);
    if (c.error == nullptr) {
      EXPECT_TRUE(verdict) << c.name << ": " << verdict.error();
    } else {
      // Asserted because error() on the next line may only be read from a failed result.
      ASSERT_FALSE(verdict) << c.name;
      EXPECT_THAT(verdict.error(), HasSubstr(c.error)) << c.name;
    }
  }
}

// Covers the parsers only; no signature is verified, so each error concerns the shape of the text.
TEST(Minisign, RefusesMalformedFiles) {
  const testing::MinisignKey key;
  const std::string good_sig = key.sign("x");
  const std::string good_key = key.public_key_file();
  // What follows the first newline: the base64 key line with its own line end, ready to be put
  // under a wrong heading.
  const std::string key_line = good_key.substr(good_key.find('\n') + 1);
  // "RWQf" is sound base64 but gives 3 bytes, where a key needs 42: 2 for the algorithm, 8 for the
  // id and 32 for the key. "RWQ!" fails earlier, since '!' is outside the alphabet.
  struct Case {
    std::string text;
    const char* error;
  } keys[] = {
      {"", "not an untrusted comment"},
      {"comment\n" + key_line, "not an untrusted comment"},
      {"untrusted comment: k\n", "key line is missing"},
      {"untrusted comment: k\nRWQ!\n", "not valid base64"},
      {"untrusted comment: k\nRWQf\n", "has 3 bytes instead of 42"},
      {good_key + "more\n", "unexpected text"},
  };
  for (const Case& c : keys) {
    auto parsed = parse_minisign_public_key(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_THAT(parsed.error(), HasSubstr(c.error)) << c.text;
  }
  // Blank lines at the end are tolerated, unlike the word "more" in the last case above.
  EXPECT_TRUE(parse_minisign_public_key(good_key + "\n\n"));
  std::string crlf = good_key;
  // Only the comment line gets a Windows line end; the key line keeps its plain newline, so mixed
  // endings are accepted too.
  crlf.insert(crlf.find('\n'), "\r");
  EXPECT_TRUE(parse_minisign_public_key(crlf));

  // Starts behind the first line for the same reason as in with_trusted_comment.
  const std::size_t third = good_sig.find("trusted comment: ", good_sig.find('\n'));
  // The first text stops before the third line and the second right after it, so each lacks
  // exactly the next part the parser looks for. The letter 'x' makes the algorithm "Ex", which is
  // neither of the two known forms.
  Case signatures[] = {
      {good_sig.substr(0, third), "trusted comment is missing"},
      {good_sig.substr(0, good_sig.find('\n', third) + 1), "global signature is missing"},
      {with_algorithm(good_sig, 'x'), "unsupported signature algorithm"},
      {good_sig + "extra\n", "unexpected text"},
  };
  for (const Case& c : signatures) {
    auto parsed = parse_minisign_signature(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_THAT(parsed.error(), HasSubstr(c.error)) << c.text;
  }
}

// Signatures and keys written by the Debian minisign tool, both forms.
TEST(Minisign, AcceptsTheSigningToolsFiles) {
  // The shell also returns a non-zero status when it cannot find the command, so a machine without
  // the tool skips the test instead of failing it.
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign not installed";
  testing::TempDir dir;
  const auto p = [&](const char* name) { return (dir.path() / name).string(); };
  testing::write_test_file(dir.path() / "data", "signed bytes\n");
  // With -W the secret key has no password; otherwise the tool would stop and ask for one.
  const std::string make_key =
      "minisign -G -W -p " + p("key.pub") + " -s " + p("key.sec") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(make_key.c_str()), 0);
  // Without -l the tool signs the hash of the file. The -t text becomes the trusted comment read
  // back at the end of this test.
  const std::string sign = "minisign -S -s " + p("key.sec") + " -m " + p("data") +
                           " -t 'version:9.9.9' -x " + p("hashed.sig") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(sign.c_str()), 0);
  // Here -l asks for the legacy form, which signs the file's bytes directly.
  const std::string sign_legacy = "minisign -S -l -s " + p("key.sec") + " -m " + p("data") +
                                  " -x " + p("legacy.sig") + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(sign_legacy.c_str()), 0);

  // The updater takes keys and signatures as the base64 of the whole text file, so the tool's
  // files are wrapped once more before use.
  const std::string pub = testing::base64_of(testing::read_test_file(dir.path() / "key.pub"));
  for (const char* file : {"hashed.sig", "legacy.sig"}) {
    const std::string sig = testing::base64_of(testing::read_test_file(dir.path() / file));
    auto good = verify_signed_bytes("signed bytes\n", sig, pub);
    ASSERT_TRUE(good) << file << ": " << good.error();
    // The flag must follow the algorithm letters the tool wrote, not a guess by the caller.
    EXPECT_EQ(good->prehashed, std::string_view(file) == "hashed.sig");
    // "signed bytes!" is as long as the signed text, with '!' in place of the newline, so the
    // content and not the length gives it away.
    EXPECT_FALSE(verify_signed_bytes("signed bytes!", sig, pub)) << file;
    EXPECT_TRUE(verify_signed_file(dir.path() / "data", sig, pub)) << file;
    testing::write_test_file(dir.path() / "changed", "signed bytes!");
    EXPECT_FALSE(verify_signed_file(dir.path() / "changed", sig, pub)) << file;
  }
  // Only the text behind the "trusted comment: " label is handed back.
  EXPECT_EQ(verify_signed_bytes(
                "signed bytes\n",
                testing::base64_of(testing::read_test_file(dir.path() / "hashed.sig")), pub)
                ->trusted_comment,
            "version:9.9.9");
}

TEST(SignatureCheck, FilesAreCheckedInBothFormsAcrossReadBlocks) {
  testing::TempDir dir;
  testing::MinisignKey key;
  // 3 * 1048576 + 5 = 3145733 bytes, five more than a whole number of MiB. The two files differ
  // only in their last byte, so a reader that lost the short tail would accept the changed one.
  std::string data(3 * (1 << 20) + 5, 'd');
  data.back() = 'e';
  testing::write_test_file(dir.path() / "data", data);
  std::string changed = data;
  changed.back() = 'f';
  testing::write_test_file(dir.path() / "changed", changed);
  // An empty file is valid input: it is checked against a signature over no bytes.
  testing::write_test_file(dir.path() / "empty", "");
  for (const bool prehashed : {true, false}) {
    const std::string sig = key.sign_base64(data, "version:1.0.0", prehashed);
    auto good = verify_signed_file(dir.path() / "data", sig, key.public_key_base64());
    ASSERT_TRUE(good) << prehashed << ": " << good.error();
    EXPECT_EQ(good->trusted_comment, "version:1.0.0");
    // Compared in full, so checking a file gives the same wording as checking bytes in memory.
    EXPECT_EQ(verify_signed_file(dir.path() / "changed", sig, key.public_key_base64()).error(),
              "signature verification failed: the signature does not match the data");
    EXPECT_TRUE(verify_signed_file(dir.path() / "empty", key.sign_base64("", "c", prehashed),
                                   key.public_key_base64()));
  }
  // Key and signature are sound here, so the system's own reason for the failed open has to come
  // through.
  EXPECT_THAT(
      verify_signed_file(dir.path() / "missing", key.sign_base64(data), key.public_key_base64())
          .error(),
      ::testing::HasSubstr("No such file or directory"));
}

TEST(SignatureCheck, DecodesBase64TextStrictly) {
  // White space around the text is trimmed, as a file or a setting may carry a line end; the third
  // case below shows that a space inside is still refused.
  EXPECT_EQ(decode_base64_text("public key", " \n aGVsbG8=\t").value(), "hello");
  // "aGVsbG8" lacks its padding. In "aGVsbG9=" the last letter has value 61, binary 111101, whose
  // two unused low bits should be zero. "/w==" decodes properly, but to the single byte 0xff,
  // which is not UTF-8.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"aGVsbG8", "signature is not valid base64: "},
      {"aGVsbG9=", "signature is not valid base64: "},  // non-canonical padding bits
      {"aGV sbG8=", "signature is not valid base64: "},
      {"/w==", "signature is not valid UTF-8 text"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_base64_text("signature", c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_THAT(decoded.error(), StartsWith(c.error)) << c.text;
  }
}

// Each case has one faulty input and one sound one, so the prefix must name the step that input
// belongs to. The start-up warnings about the cached manifest carry these same texts after
// "signature: ".
TEST(SignatureCheck, WrapsEachStepsError) {
  const testing::MinisignKey key;
  const std::string pub = key.public_key_base64();
  const std::string sig = key.sign_base64("m");
  struct Case {
    std::string signature, public_key;
    const char* prefix;
  } cases[] = {
      {sig, "%%%", "public key is not valid base64: "},
      {sig, testing::base64_of("no key here"), "invalid public key: "},
      {"%%%", pub, "signature is not valid base64: "},
      {testing::base64_of("untrusted comment: x\n"), pub, "invalid signature: "},
      {testing::MinisignKey().sign_base64("m"), pub, "signature verification failed: "},
  };
  for (const Case& c : cases) {
    auto verified = verify_manifest_signature("m", c.signature, c.public_key);
    ASSERT_FALSE(verified) << c.prefix;
    EXPECT_THAT(verified.error(), StartsWith(c.prefix));
  }
  // The same data, signature and key without a fault pass, which shows the refusals above come
  // from the broken inputs.
  EXPECT_TRUE(verify_manifest_signature("m", sig, pub));
}

}  // namespace
}  // namespace zorvane::updater

// Update signatures: keys and signature files made here with OpenSSL in the published format,
// then checked against the verifier, untouched and tampered with.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/base64.hpp"
#include "host/update/minisign.hpp"

namespace veltra::host::minisign {
namespace {

using Bytes = std::vector<unsigned char>;

// Copies exactly the characters of the view, without a terminating NUL, so the result can be
// joined into a binary blob.
Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A signing key with the id that goes into key and signature files. The id is chosen by the caller
// and is not derived from the key, which lets a test make two different keys with the same id.
struct KeyPair {
    // Shared ownership keeps the struct copyable; the last copy frees the key.
    std::shared_ptr<EVP_PKEY> key;
    Bytes keyId;
    Bytes publicKey;

    static KeyPair generate(Bytes keyId) {
        KeyPair pair{std::shared_ptr<EVP_PKEY>(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free),
                     std::move(keyId), Bytes(PUBLIC_KEY_SIZE)};
        // In and out: the buffer's capacity going in, the number of bytes written coming out.
        std::size_t size = PUBLIC_KEY_SIZE;
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(pair.key.get(), pair.publicKey.data(), &size), 1);
        return pair;
    }

    Bytes sign(const Bytes& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        // Ed25519 takes no separate digest, so the digest argument must be null, and the whole
        // message goes through one EVP_DigestSign call instead of a series of updates.
        EXPECT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
        Bytes signature(SIGNATURE_SIZE);
        std::size_t size = signature.size();
        EXPECT_EQ(EVP_DigestSign(context.get(), signature.data(), &size, message.data(), message.size()), 1);
        return signature;
    }

    // Encodes the tag, the id and the raw key in that order: 2 + 8 + 32 = 42 bytes, which make 56
    // base64 characters. The tag of a key is "Ed" whichever form its signatures take.
    std::string keyLine() const {
        Bytes blob = bytesOf("Ed");
        blob.insert(blob.end(), keyId.begin(), keyId.end());
        blob.insert(blob.end(), publicKey.begin(), publicKey.end());
        return base64::encode(blob);
    }

    std::string keyFile() const { return "untrusted comment: release key\n" + keyLine() + "\n"; }
};

Bytes blake2b512(const Bytes& message) {
    Bytes digest(64);
    unsigned int size = 0;
    EXPECT_EQ(EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_blake2b512(), nullptr), 1);
    return digest;
}

// The pieces of a signature file, so a test can change one before writing it out.
struct SignatureParts {
    std::string algorithm;
    Bytes keyId;
    Bytes signature;
    std::string trustedComment;
    Bytes globalSignature;

    static SignatureParts make(const KeyPair& signer, bool prehashed, const Bytes& message,
                               const std::string& trustedComment) {
        // The tag and the signed bytes must agree: "ED" signs the 64-byte BLAKE2b digest of the
        // message, "Ed" the message itself.
        SignatureParts parts{prehashed ? "ED" : "Ed",
                             signer.keyId,
                             signer.sign(prehashed ? blake2b512(message) : message),
                             trustedComment,
                             {}};
        // The global signature covers the raw signature followed by the comment text, without the
        // "trusted comment: " prefix or the line end. This ties the comment to this one signature.
        Bytes global = parts.signature;
        global.insert(global.end(), trustedComment.begin(), trustedComment.end());
        parts.globalSignature = signer.sign(global);
        return parts;
    }

    // Tag, key id and signature make 2 + 8 + 64 = 74 bytes, or 100 base64 characters.
    std::string signatureLine() const {
        Bytes blob = bytesOf(algorithm);
        blob.insert(blob.end(), keyId.begin(), keyId.end());
        blob.insert(blob.end(), signature.begin(), signature.end());
        return base64::encode(blob);
    }

    std::string file() const {
        std::string text = "untrusted comment: signature from the release key\n";
        text.append(signatureLine()).append("\n");
        text.append("trusted comment: ").append(trustedComment).append("\n");
        text.append(base64::encode(globalSignature)).append("\n");
        return text;
    }
};

// The bytes are stored in this order but printed last byte first, so this id reads
// 8877665544332211 in messages.
const Bytes KEY_ID{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
const Bytes OTHER_KEY_ID{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
// Contains a tab, so the checks on the returned comment also show that inner whitespace survives
// parsing.
const std::string TRUSTED_COMMENT = "timestamp:1765000000\tfile:veltra-0.8.12.zip";

class Minisign : public ::testing::Test {
protected:
    // Built anew for each test, so the keys and signatures differ from run to run and no test can
    // rely on their exact bytes.
    KeyPair releaseKey = KeyPair::generate(KEY_ID);
    Bytes message = bytesOf("the package bytes\n");
};

// Crosses four key forms with three signature forms, for prehashed and legacy signatures: 24
// combinations, all of which must verify and return the same trusted comment.
TEST_F(Minisign, GoodSignaturesVerifyInEveryAcceptedForm) {
    const std::vector<std::pair<const char*, std::string>> keyForms{
        {"key file", releaseKey.keyFile()},
        {"key file base64-encoded", base64::encode(releaseKey.keyFile())},
        {"key line", releaseKey.keyLine()},
        {"key line with newline", releaseKey.keyLine() + "\n"},
    };
    for (const bool prehashed : {true, false}) {
        const auto signatureFile =
            SignatureParts::make(releaseKey, prehashed, message, TRUSTED_COMMENT).file();
        std::string crlfFile;
        // Puts a carriage return before each newline. The comment was signed without it, so the
        // parser has to drop it before the global signature is checked, or this form would fail.
        for (const char c : signatureFile) {
            if (c == '\n') crlfFile.push_back('\r');
            crlfFile.push_back(c);
        }
        const std::vector<std::pair<const char*, std::string>> signatureForms{
            {"signature file", signatureFile},
            {"signature file base64-encoded", base64::encode(signatureFile)},
            {"signature file with CRLF endings", crlfFile},
        };
        for (const auto& [keyName, keyText] : keyForms) {
            for (const auto& [signatureName, signatureText] : signatureForms) {
                const auto result = verify(keyText, signatureText, message);
                EXPECT_TRUE(result) << keyName << " / " << signatureName << " / prehashed " << prehashed
                                    << ": " << result.error;
                EXPECT_EQ(result.trustedComment, TRUSTED_COMMENT) << keyName << " / " << signatureName;
            }
        }
    }
    EXPECT_EQ(keyIdText(parsePublicKey(releaseKey.keyLine()).value->keyId), "8877665544332211");
}

// Each case alters a freshly signed file or its message and names the exact error. The text
// matters as much as the refusal, because it shows which check stopped the input and so pins the
// order of the checks.
TEST_F(Minisign, TamperedOrForeignInputIsRefusedWithItsOwnReason) {
    const KeyPair otherKey = KeyPair::generate(OTHER_KEY_ID);
    const KeyPair impostorWithSameId = KeyPair::generate(KEY_ID);
    struct Case {
        const char* name;
        // Runs after signing and may change the parts, the message or the finished text. Only the
        // returned text and the message are passed on to the verifier.
        std::function<std::string(SignatureParts&, Bytes&)> tamper;  // returns the signature text
        std::string expectedError;
    };
    const std::vector<Case> cases{
        {"flipped message byte",
         [](SignatureParts& p, Bytes& m) {
             m[3] ^= 1;
             return p.file();
         },
         "the signature does not match the message"},
        {"flipped signature byte",
         [](SignatureParts& p, Bytes&) {
             // The global signature covers these bytes too, so both checks would now fail. The
             // expected error shows that the mismatch with the message is the one reported.
             p.signature[10] ^= 1;
             return p.file();
         },
         "the signature does not match the message"},
        {"changed trusted comment",
         [](SignatureParts& p, Bytes&) {
             // The signature over the message still holds here; only the global signature catches
             // the new file name.
             p.trustedComment = "timestamp:1765000000\tfile:veltra-9.9.9.zip";
             return p.file();
         },
         "the trusted comment is not authentic"},
        {"flipped global signature byte",
         [](SignatureParts& p, Bytes&) {
             p.globalSignature[0] ^= 1;
             return p.file();
         },
         "the trusted comment is not authentic"},
        {"another key's signature",
         [&](SignatureParts& p, Bytes& m) {
             // Signed in the prehashed form whatever the loop asks for. The file is consistent in
             // itself, so the key id is what gives it away.
             p = SignatureParts::make(otherKey, true, m, TRUSTED_COMMENT);
             return p.file();
         },
         "the signature was made with another key (key id 0807060504030201, expected 8877665544332211)"},
        {"another key claiming the same id",
         [&](SignatureParts& p, Bytes& m) {
             // The id matches the release key, so the id comparison passes and the refusal has to
             // come from the signature itself. An id only selects a key and proves nothing.
             p = SignatureParts::make(impostorWithSameId, true, m, TRUSTED_COMMENT);
             return p.file();
         },
         "the signature does not match the message"},
        {"wrong algorithm tag",
         [](SignatureParts& p, Bytes&) {
             p.algorithm = "EX";
             return p.file();
         },
         "signature file: unknown signature algorithm"},
        {"truncated signature line",
         [](SignatureParts& p, Bytes&) {
             std::string text = p.file();
             const auto line = p.signatureLine();
             // Drops one whole base64 group, from 100 characters to 96. The line still decodes,
             // but to 72 bytes instead of 74, so the length check is reached and not the base64
             // error.
             return text.replace(text.find(line), line.size(), line.substr(0, line.size() - 4));
         },
         "signature file: the signature has the wrong length"},
        {"garbled signature line",
         [](SignatureParts& p, Bytes&) {
             std::string text = p.file();
             // An asterisk is not in the base64 alphabet, and the line keeps its length.
             text[text.find(p.signatureLine()) + 5] = '*';
             return text;
         },
         "signature file: the signature line is not valid base64"},
        {"garbled global signature line",
         [](SignatureParts& p, Bytes&) {
             std::string text = p.file();
             // A single leading space is enough: the line is decoded as it stands, without
             // trimming.
             text.insert(text.find(base64::encode(p.globalSignature)), " ");
             return text;
         },
         "signature file: the global signature line is not valid base64"},
        {"missing trusted comment line",
         [](SignatureParts& p, Bytes&) {
             // The global signature now sits on the third line, where the trusted comment is
             // expected.
             return "untrusted comment: x\n" + p.signatureLine() + "\n" + base64::encode(p.globalSignature) +
                    "\n";
         },
         "signature file: the trusted comment line is missing"},
        {"missing global signature line",
         [](SignatureParts& p, Bytes&) {
             std::string text = "untrusted comment: x\n";
             // Ends after the third line, without a newline.
             text.append(p.signatureLine()).append("\ntrusted comment: ").append(p.trustedComment);
             return text;
         },
         "signature file: the global signature line is missing"},
        {"extra line", [](SignatureParts& p, Bytes&) { return p.file() + "more\n"; },
         "signature file: unexpected lines after the global signature"},
        {"not a signature file", [](SignatureParts&, Bytes&) { return std::string("hello"); },
         "signature file: neither a signature file nor a base64-encoded one"},
        {"stray carriage return",
         [](SignatureParts& p, Bytes&) {
             // This carriage return stands inside a line. Only one directly before a newline
             // counts as part of a line ending.
             p.trustedComment = "a\rb";
             return p.file();
         },
         "signature file: contains a stray carriage return"},
        {"NUL byte",
         [](SignatureParts& p, Bytes&) {
             // The explicit length of 3 keeps the NUL and the `b`; built from the literal alone,
             // the string would stop after `a`.
             p.trustedComment = std::string("a\0b", 3);
             return p.file();
         },
         "signature file: contains a NUL byte"},
        {"comment line over 1 KiB",
         [](SignatureParts& p, Bytes&) {
             // 1100 characters exceed the limit of 1024 by themselves, while the whole file stays
             // small enough not to be refused as too large.
             p.trustedComment = std::string(1100, 'c');
             return p.file();
         },
         "signature file: a comment line is too long"},
        {"oversized file", [](SignatureParts& p, Bytes&) { return p.file() + std::string(5000, '\n'); },
         "signature file: too large"},
        {"oversized base64 file",
         [](SignatureParts& p, Bytes&) { return base64::encode(p.file() + std::string(5000, '\n')); },
         "signature file: too large"},
    };
    for (const auto& c : cases) {
        for (const bool prehashed : {true, false}) {
            // A copy per run, because a case may change the message and the next one must start
            // from the original.
            Bytes tamperedMessage = message;
            auto parts = SignatureParts::make(releaseKey, prehashed, message, TRUSTED_COMMENT);
            const std::string signatureText = c.tamper(parts, tamperedMessage);
            const auto result = verify(releaseKey.keyFile(), signatureText, tamperedMessage);
            EXPECT_FALSE(result) << c.name << " / prehashed " << prehashed;
            EXPECT_EQ(result.error, c.expectedError) << c.name << " / prehashed " << prehashed;
            // A comment that was not verified must not reach the caller, not even next to an
            // error.
            EXPECT_TRUE(result.trustedComment.empty()) << c.name;
        }
    }
}

TEST_F(Minisign, MalformedPublicKeysAreRefused) {
    // Builds a key line with a chosen tag and only the first `keySize` bytes of the key. The size
    // must not exceed the 32 bytes there are.
    auto keyLineWith = [&](std::string_view algorithm, std::size_t keySize) {
        Bytes blob = bytesOf(algorithm);
        blob.insert(blob.end(), KEY_ID.begin(), KEY_ID.end());
        blob.insert(blob.end(), releaseKey.publicKey.begin(), releaseKey.publicKey.begin() + keySize);
        return base64::encode(blob);
    };
    // Among the less obvious rows: "ED" is a valid tag for signatures but not for keys; in
    // "\r\r\n" the second carriage return belongs to the line ending and the first is the stray
    // one; and the base64-encoded file with a 20-byte key shows that an error inside the decoded
    // text is reported as it would be for a plain file.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "public key: empty"},
        {"\n", "public key: empty"},
        {"not a key", "public key: the key line is not valid base64"},
        {keyLineWith("Ed", 31), "public key: the key has the wrong length"},
        {keyLineWith("ED", 32), "public key: the key is not an Ed25519 key"},
        {"untrusted comment: only a comment\n", "public key: expected a comment line and a key line"},
        {releaseKey.keyFile() + "extra\n", "public key: expected a comment line and a key line"},
        {"untrusted comment: " + std::string(1100, 'c') + "\n" + releaseKey.keyLine() + "\n",
         "public key: the comment line is too long"},
        {"untrusted comment: x\r\r\n" + releaseKey.keyLine(), "public key: contains a stray carriage return"},
        {releaseKey.keyLine() + "\nsecond line", "public key: neither a key file nor a key line"},
        {base64::encode("untrusted comment: x\n" + keyLineWith("Ed", 20) + "\n"),
         "public key: the key has the wrong length"},
        {std::string(10000, 'A'), "public key: too large"},
    };
    // Failure messages show at most 80 characters of the input, since one case is 10,000
    // characters long.
    for (const auto& [text, expectedError] : cases) {
        const auto parsed = parsePublicKey(text);
        EXPECT_FALSE(parsed) << text.substr(0, 80);
        EXPECT_EQ(parsed.error, expectedError) << text.substr(0, 80);
    }
}

// Adds a scratch directory for each test to the key and message of the base fixture, for the
// checks that read the package from disk.
class MinisignFile : public Minisign {
protected:
    void SetUp() override {
        // The test's name is part of the path, so tests of this fixture running side by side do
        // not remove each other's files.
        directory = std::filesystem::temp_directory_path() /
                    ("veltra-minisign-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }

    // Replaces a file of the same name, and the temporary stream closes at the end of its
    // statement, so the bytes are written out before the path is returned.
    std::filesystem::path write(const std::string& name, const Bytes& bytes) {
        const auto path = directory / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path directory;
};

TEST_F(MinisignFile, PackagesSpanningManyReadChunksVerifyFromDisk) {
    // 307,217 bytes. The odd 17 leave a short last piece for a reader that works in blocks of a
    // round size.
    Bytes package(300 * 1024 + 17);
    // The factor 31 is odd, so the low byte runs through all 256 values before it repeats: 7, 38,
    // 69 and so on.
    for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<unsigned char>(i * 31 + 7);
    const auto path = write("package.zip", package);
    // Copies the parsed key out of the temporary result, so it stays valid after this statement.
    const auto key = *parsePublicKey(releaseKey.keyFile()).value;
    for (const bool prehashed : {true, false}) {
        const auto parts = SignatureParts::make(releaseKey, prehashed, package, TRUSTED_COMMENT);
        const auto signature = *parseSignature(parts.file()).value;
        const auto result = verifyFile(key, signature, path);
        EXPECT_TRUE(result) << "prehashed " << prehashed << ": " << result.error;
        EXPECT_EQ(result.trustedComment, TRUSTED_COMMENT);

        Bytes tampered = package;
        // Byte 204,800 of the package. A reader that hashed only the beginning of the file would
        // still accept this copy.
        tampered[200 * 1024] ^= 0x80;  // past the first read chunk
        EXPECT_EQ(verifyFile(key, signature, write("tampered.zip", tampered)).error,
                  "the signature does not match the message")
            << "prehashed " << prehashed;
    }
    // An empty trusted comment is allowed: the line is present with nothing after its prefix.
    const auto signature = *parseSignature(SignatureParts::make(releaseKey, true, package, "").file()).value;
    EXPECT_EQ(verifyFile(key, signature, directory / "absent.zip").error,
              "cannot open " + (directory / "absent.zip").string());
}

// The legacy form signs the message itself, so the verifier has to hold all of it in memory, and a
// limit applies. It is checked for a file on disk and for data fed in pieces.
TEST_F(MinisignFile, LegacySignaturesRefuseMessagesOverTheMemoryLimit) {
    const auto key = *parsePublicKey(releaseKey.keyLine()).value;
    const auto legacy = *parseSignature(SignatureParts::make(releaseKey, false, message, "").file()).value;
    const std::string expected =
        "the message is too large for a legacy (non-prehashed) signature: at most 64 MiB";

    const auto path = directory / "large.zip";
    std::ofstream(path, std::ios::binary).put('x');
    // One byte over the limit. The content does not match the signature either, so the expected
    // error shows that the size is reported and not a mismatch.
    std::filesystem::resize_file(path, MAX_LEGACY_MESSAGE_SIZE + 1);  // sparse: costs no disk
    EXPECT_EQ(verifyFile(key, legacy, path).error, expected);

    MessageVerifier verifier(key, legacy);
    const Bytes mebibyte(1024 * 1024);
    // 65 pieces of 1 MiB pass the 64 MiB limit with the last one. update() reports nothing here;
    // the error comes from finish().
    for (int i = 0; i < 65; ++i) verifier.update(mebibyte);
    EXPECT_EQ(verifier.finish().error, expected);

    // The prehashed form has no such limit: only the hash state is kept.
    const Bytes large(MAX_LEGACY_MESSAGE_SIZE + 1, 'p');
    const auto prehashed = *parseSignature(SignatureParts::make(releaseKey, true, large, "big").file()).value;
    MessageVerifier streaming(key, prehashed);
    // Feeds 64 full pieces and then the single byte left over. std::min shortens that last piece,
    // since a subspan may not reach past the end of the data.
    for (std::size_t offset = 0; offset < large.size(); offset += mebibyte.size())
        streaming.update(std::span(large).subspan(offset, std::min(mebibyte.size(), large.size() - offset)));
    const auto result = streaming.finish();
    EXPECT_TRUE(result) << result.error;
    EXPECT_EQ(result.trustedComment, "big");
}

}  // namespace
}  // namespace veltra::host::minisign

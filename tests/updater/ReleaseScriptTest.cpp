/*
 * Runs the release script on a temporary tree, then has UpdateEngine with CurlUpdateFetcher check
 * and install from what the script wrote, served by a FeedServer. SetUp makes the signing key
 * through the script and an installed 0.1.0 prefix whose Info.plist carries that key's public
 * half. Each test then lays out a tree, calls release, and serves the outputs it needs.
 */
#include "FeedServer.h"
#include "ReleaseFixture.h"
#include "platform/updater/UpdateEngine.h"
#include "service/CurlUpdateFetcher.h"
#include "tests/support/ChildProcess.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace testing;

int run(const std::string& command) {
    // The script's output is discarded; a normal exit gives its exit code, and any other end, such
    // as a signal, gives -1.
    const int status = std::system((command + " >/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string publicKeyOf(const std::string& keyFile) {
    const std::string out = keyFile + ".pub";
    // The DER form of an Ed25519 public key ends in the 32 raw key bytes, so tail keeps just
    // those, and base64 -w0 encodes them on one line, matching what KeyPair::publicKeyBase64
    // produces.
    std::system(
        ("openssl pkey -in " + keyFile + " -pubout -outform DER | tail -c 32 | base64 -w0 > " + out)
            .c_str());
    return readWhole(out);
}

// What scripts/release.sh publishes is what the updater installs: the
// script signs with the openssl tool, the updater checks with the library.
class ReleaseScriptTest : public ::testing::Test {
  protected:
    void SetUp() override {
        key_ = folder_.path() + "/release-key.pem";
        ASSERT_EQ(run(std::string(CORVANE_TEST_SCRIPTS_DIR) + "/release.sh --new-key " + key_), 0);
        publicKey_ = publicKeyOf(key_);
        prefix_ = folder_.path() + "/prefix";
        tree_ = folder_.path() + "/tree";
        writeFile(prefix_ + "/bin/corvane", "panel 0.1.0", 0755);
        writeFile(prefix_ + "/share/corvane/Info.plist",
                  infoPlist("0.1.0", publicKey_, server_.url("/updates/appcast.xml")));
    }

    void layOutTree(const std::string& version, const std::string& treeKey) {
        // The tree is what gets packaged; treeKey goes into its Info.plist, letting a test put a
        // key there that differs from the signing key.
        writeFile(tree_ + "/bin/corvane", "panel " + version, 0755);
        writeFile(tree_ + "/libexec/corvane/corvaneHelper", "agent " + version, 0755);
        writeFile(tree_ + "/share/corvane/Info.plist",
                  infoPlist(version, treeKey, server_.url("/updates/appcast.xml")));
    }

    int release() {
        return run(std::string(CORVANE_TEST_SCRIPTS_DIR) + "/release.sh --key " + key_ +
                   " --tree " + tree_ + " --out " + out() + " --base-url " +
                   server_.url("/updates/") + " --notes " + notes());
    }
    std::string out() const { return folder_.path() + "/out"; }
    std::string notes() const { return folder_.path() + "/notes.html"; }

    // Only files the test names are served, each under /updates/, the base URL that release passes
    // to the script.
    void serve(const std::string& name) {
        server_.set("/updates/" + name,
                    {200, "application/octet-stream", readWhole(out() + "/" + name)});
    }

    TemporaryFolder folder_;
    FeedServer server_;
    std::string key_, publicKey_, prefix_, tree_;
};

TEST_F(ReleaseScriptTest, WhatItPublishesInstalls) {
    layOutTree("0.2.0", publicKey_);
    // The notes contain ]]>, the sequence that would close a CDATA section, so the check below
    // shows they reach the updater unchanged.
    writeFile(notes(), "<p>Faster sync ]]> fewer surprises</p>");
    ASSERT_EQ(release(), 0);
    EXPECT_EQ(readWhole(out() + "/version.json"), "{\"version\": \"0.2.0\"}\n");
    for (const char* name : {"appcast.xml", "version.json", "corvane-0.2.0.tar.gz"})
        serve(name);

    CurlUpdateFetcher fetcher;
    UpdateEngine engine(prefix_, fetcher);
    const UpdateEngine::Check found = engine.check();
    ASSERT_TRUE(found.status.ok()) << found.status.message;
    EXPECT_EQ(found.update->version, "0.2.0");
    EXPECT_EQ(found.update->releaseNotes, "<p>Faster sync ]]> fewer surprises</p>");
    std::atomic<bool> cancel{false};
    // install gets the check result, default options and a cancel flag that stays false.
    const UpdateStatus status = engine.install(found, {}, cancel);
    ASSERT_EQ(status.code, UpdateStatus::Code::Installed) << status.message;
    EXPECT_EQ(readWhole(prefix_ + "/bin/corvane"), "panel 0.2.0");
    EXPECT_EQ(readWhole(prefix_ + "/libexec/corvane/corvaneHelper"), "agent 0.2.0");
}

TEST_F(ReleaseScriptTest, ATreeWhoseKeyIsNotTheSigningKeysIsNotReleased) {
    // Its users could not verify the release after it.
    KeyPair other;
    // One tree carries an empty key and one the public key of an unrelated pair; both must make
    // the script fail before it writes the appcast.
    for (const std::string& treeKey : {std::string(), other.publicKeyBase64()}) {
        SCOPED_TRACE(treeKey);
        layOutTree("0.2.0", treeKey);
        EXPECT_NE(release(), 0);
        EXPECT_FALSE(std::filesystem::exists(out() + "/appcast.xml"));
    }
}

} // namespace
} // namespace corvane

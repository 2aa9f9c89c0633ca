// A small web site on a real nginx for the end-to-end tests of the HTTP
// client and of kt-get: a few documents, a location whose answers lose
// their length (so nginx sends them chunked to HTTP/1.1 and until the close
// to HTTP/1.0), a relocation chain with an absolute and a relative target,
// and a relocation loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "NginxServer.h"
#include "TempDir.h"
#include "TestPki.h"

namespace httptest {

// Deterministic bytes that no compressor or pattern filter would shorten.
inline std::string PseudoRandomBytes(std::size_t count, std::uint32_t seed) {
    std::string bytes(count, '\0');
    std::uint32_t x = seed ? seed : 1;
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x >> 24);
    }
    return bytes;
}

inline std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

struct NginxSite {
    // Tue, 15 Nov 1994 12:45:26 GMT: the modification time of stamped.txt.
    static constexpr std::time_t kStampTime = 784903526;

    testsupport::TempDir www;
    std::string doc;       // doc.txt, about 300 KB of text with "hello" in every line
    std::string filtered;  // doc.txt as /filtered/doc.txt serves it
    std::string target = "the final document\n";  // dir/target.txt, where /hop1 leads
    std::string stamped = "version 1\n";          // stamped.txt
    std::string random = PseudoRandomBytes(3 * 1024 * 1024 + 17, 7);  // random.bin
    std::unique_ptr<testsupport::NginxServer> nginx;

    NginxSite() {
        for (int i = 0; doc.size() < 300000; ++i)
            doc += "line " + std::to_string(i) + ": hello world\n";
        filtered = ReplaceAll(doc, "hello", "HELLO");
        std::filesystem::create_directories(www.path() / "dir");
        testsupport::WriteFile(www / "doc.txt", doc);
        testsupport::WriteFile(www / "dir/target.txt", target);
        testsupport::WriteFile(www / "random.bin", random);
        testsupport::WriteFile(www / "stamped.txt", stamped);
        std::filesystem::last_write_time(
            www / "stamped.txt",
            std::filesystem::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(kStampTime)));
        nginx = std::make_unique<testsupport::NginxServer>(
            www.str(),
            "    location /filtered/ {\n"
            "      alias " + www.str() + "/;\n"
            "      sub_filter_types *;\n"
            "      sub_filter hello HELLO;\n"
            "      sub_filter_once off;\n"
            "    }\n"
            "    location = /hop1 { return 302 /dir/hop2; }\n"
            "    location = /dir/hop2 { absolute_redirect off; return 302 target.txt; }\n"
            "    location = /loop { return 302 /loop; }\n");
    }
    std::string Url(const std::string& path) const { return nginx->Url(path); }
};

// Tests against the site; skipped where nginx is not installed.
class NginxSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::NginxServer::Installed())
            GTEST_SKIP() << "nginx is not installed";
        site = std::make_unique<NginxSite>();
    }
    std::unique_ptr<NginxSite> site;
};

// Tests against nginx with TLS and the test certificates, serving www with
// random.bin in it; skipped where openssl or nginx is not installed.
class HttpsSiteTest : public ::testing::Test {
protected:
    HttpsSiteTest(std::size_t randomSize, std::uint32_t seed) : random(PseudoRandomBytes(randomSize, seed)) {}
    void SetUp() override {
        if (!pki || !testsupport::NginxServer::Installed())
            GTEST_SKIP() << "openssl or nginx is not installed";
        testsupport::WriteFile(www / "random.bin", random);
    }

    const testsupport::TestPki* pki = testsupport::SharedTestPki();
    testsupport::TempDir www;
    std::string random;
};

}  // namespace httptest

// Where the manifest is fetched from: the update host with or without its scheme.
#include "launcher/UpdateServer.h"

#include <gtest/gtest.h>

#include "TempDir.h"

using testsupport::ScopedEnv;

namespace {

TEST(UpdateServerTest, TheHostMayCarryItsScheme) {
    struct Case {
        const char* host;
        const char* manifest;
    } cases[] = {
        {"upd", "http://upd/korvane-tessup/apps/update/download.ini"},
        {"upd:8080", "http://upd:8080/korvane-tessup/apps/update/download.ini"},
        {"https://upd", "https://upd/korvane-tessup/apps/update/download.ini"},
        {"https://upd:8443/", "https://upd:8443/korvane-tessup/apps/update/download.ini"},
        {"http://upd", "http://upd/korvane-tessup/apps/update/download.ini"},
    };
    for (const Case& c : cases) {
        // ScopedEnv sets the variable for this iteration only.
        ScopedEnv host("KORVANE_UPDATE_HOST", c.host);
        EXPECT_EQ(launcher::ManifestUrl(), c.manifest) << c.host;
    }
}

TEST(UpdateServerTest, TheCaFileComesFromTheEnvironment) {
    {
        // An unset variable gives an empty CA file path; a set one is returned as it stands.
        ScopedEnv unset("KORVANE_CA_FILE", std::nullopt);
        EXPECT_EQ(launcher::UpdateCaFile(), "");
    }
    ScopedEnv ca("KORVANE_CA_FILE", "/etc/korvane/ca.pem");
    EXPECT_EQ(launcher::UpdateCaFile(), "/etc/korvane/ca.pem");
}

}  // namespace

// Certificates for the TLS tests, made at test time with the openssl
// command in a TempDir of their own (EC P-256 keys, so it takes well under
// a second):
//   ca.pem           a test CA ("Korvane Test CA"), the trust store of the tests
//   server.pem/.key  issued by it for DNS:localhost and IP:127.0.0.1
//   other.pem/.key   issued by it for other.example only
//   expired.pem/.key issued by it for localhost, expired yesterday
//   self.pem/.key    self-signed for localhost
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "Command.h"
#include "TempDir.h"

namespace testsupport {

class TestPki {
public:
    static bool Installed() { return RunCommand("command -v openssl").exitCode == 0; }

    TestPki() {
        const std::string d = ShellQuote(dir_.str());
        Run("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
            " -keyout ca.key -out ca.pem -days 3650 -subj '/O=Korvane Tests/CN=Korvane Test CA'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
        Issue("server", "localhost", "DNS:localhost,IP:127.0.0.1", "30");
        Issue("other", "other.example", "DNS:other.example", "30");
        Issue("expired", "localhost", "DNS:localhost,IP:127.0.0.1", "-1");
        Run("cd " + d + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes"
            " -keyout self.key -out self.pem -days 30 -subj /CN=localhost"
            " -addext subjectAltName=DNS:localhost,IP:127.0.0.1");
    }

    std::string Ca() const { return dir_ / "ca.pem"; }
    std::string Cert(const std::string& name) const { return dir_ / (name + ".pem"); }
    std::string Key(const std::string& name) const { return dir_ / (name + ".key"); }
    std::string Folder() const { return dir_.str(); }
    // nginx server settings that serve the certificate name.pem over TLS
    // 1.2 and 1.3 (extraConfig may narrow that down).
    std::string NginxConfig(const std::string& name, const std::string& extraConfig = "") const {
        return "    ssl_certificate " + Cert(name) + ";\n    ssl_certificate_key " + Key(name) + ";\n" +
               (extraConfig.empty() ? "    ssl_protocols TLSv1.2 TLSv1.3;\n" : extraConfig);
    }

private:
    static void Run(const std::string& command) {
        const CommandResult result = RunCommand(command);
        if (result.exitCode != 0)
            throw std::runtime_error("openssl failed: " + result.output);
    }

    // name.pem and name.key for cn with the alternative names, valid for
    // days from now (-1: expired yesterday).
    void Issue(const std::string& name, const std::string& cn, const std::string& altNames, const std::string& days) {
        const std::string d = ShellQuote(dir_.str());
        WriteFile(dir_ / (name + ".ext"), "subjectAltName=" + altNames +
                                              "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
        Run("cd " + d + " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + name +
            ".key -out " + name + ".csr -subj /CN=" + cn + " && openssl x509 -req -in " + name +
            ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days " + days + " -extfile " + name + ".ext -out " +
            name + ".pem");
    }

    TempDir dir_;
};

// One set for the whole test program, made on first use; null when the
// openssl command is not installed (the tests skip).
inline const TestPki* SharedTestPki() {
    static const std::unique_ptr<TestPki> pki = TestPki::Installed() ? std::make_unique<TestPki>() : nullptr;
    return pki.get();
}

}  // namespace testsupport

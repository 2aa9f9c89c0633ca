// kt-get: fetches one document over HTTP or HTTPS with the THttpCli component and
// writes it to standard output or a file. It shows what the launcher's
// client makes of an update server's answers, and it is the client side of
// the HTTP tests and the download benchmark.
//
// There is no window and no application object: the synchronous Get and
// Head pump this thread's own message loop while they wait.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "http/ContentDecoders.h"
#include "http/SplitUrl.h"
#include "http/THttpCli.h"
#include "http/auth/HttpChallenge.h"
#include "platform/FileStream.h"
#include "platform/FileSystem.h"
#include "platform/HandleStream.h"
#include "platform/SocketErrors.h"
#include "platform/StringList.h"
#include "platform/SymbolicLinks.h"
#include "platform/TempFileStream.h"
#include "sockets/SocketErrorTexts.h"
#include "sockets/TRuvTimer.h"
#include "tools/ProgressMeter.h"

namespace {

// The proxy layers' error codes: SOCKS 20000 to 20017, the tunnel 21000 to 21599.
constexpr int kFirstProxyError = 20000, kLastProxyError = 21599, kProxyAuthRequired = 21407, kSocksAuthFailed = 20015;
// The exit statuses main returns. TFetch::Run yields kExitOk, kExitFailed, kExitOutput or
// kExitTooManyRelocations; command-line errors give kExitUsage.
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitOutput = 3, kExitTooManyRelocations = 4;

// Printed to standard output by -h/--help, which then exits with status 0.
const char* const kHelp =
    "Usage: kt-get [OPTION]... URL\n"
    "Fetch URL over HTTP or HTTPS and write the document to standard output.\n"
    "\n"
    "  -o, --output FILE     write the document to FILE instead; FILE is replaced\n"
    "                        only once the answer has arrived complete (a broken\n"
    "                        transfer leaves it as it was)\n"
    "  -I, --head            send a HEAD request and print the response header\n"
    "  -i, --include         write the response header before the document\n"
    "  -v, --verbose         show the connection, the request and the response\n"
    "                        header lines on standard error\n"
    "  -r, --range A-B       ask for bytes A to B only ('A-' to the end, '-B' the\n"
    "                        last B bytes)\n"
    "  -A, --user-agent TEXT send TEXT as the User-Agent (default: kt-get)\n"
    "  -x, --proxy [SCHEME://][USER:PASSWORD@]HOST[:PORT]\n"
    "                        go through a proxy: SCHEME http (the default; port\n"
    "                        80 by default), socks4, socks4a, socks5 or socks5h\n"
    "                        (port 1080 by default); socks4 and socks5 resolve\n"
    "                        the host name here, socks4a and socks5h leave it to\n"
    "                        the proxy. USER:PASSWORD counts as -U\n"
    "  -p, --proxytunnel     open a CONNECT tunnel through the HTTP proxy of -x\n"
    "                        instead of sending it the requests (needed to follow\n"
    "                        a relocation from http to https)\n"
    "      --http1.1         send HTTP/1.1 requests (default: HTTP/1.0)\n"
    "      --max-redirs N    follow at most N relocations (default: 5)\n"
    "      --no-location     do not follow relocations; a 3xx answer is the result\n"
    "      --timeout S       give up after S seconds without any network activity\n"
    "                        (default: 30)\n"
    "  -u, --user USER:PASSWORD\n"
    "                        authenticate to the server (USER may be DOMAIN\\USER\n"
    "                        for NTLM)\n"
    "  -U, --proxy-user USER:PASSWORD\n"
    "                        authenticate to the proxy of -x (for socks4 and\n"
    "                        socks4a, USER is the user id)\n"
    "      --basic           send the credentials with Basic, with the first\n"
    "                        request (the default)\n"
    "      --digest          answer a Digest challenge only\n"
    "      --ntlm            authenticate with NTLM (NTLMv2 responses)\n"
    "      --anyauth         answer the strongest scheme the server offers\n"
    "                        (NTLM, then Digest, then Basic)\n"
    "      --trace-auth      with -v, show the credentials in the traced request\n"
    "                        header (hidden otherwise)\n"
    "      --compressed      ask for a compressed document (gzip, deflate, br,\n"
    "                        zstd) and write it decoded\n"
    "      --connect-timeout S\n"
    "                        give up when a connection is not made within S\n"
    "                        seconds (checked every second; for https the TLS\n"
    "                        handshake counts too)\n"
    "      --limit-rate RATE transfer at most RATE bytes per second, sending and\n"
    "                        receiving together; a suffix k, M or G counts in\n"
    "                        units of 1024, 1024^2 or 1024^3 bytes (2M, 1.5k)\n"
    "  -s, --silent          show no progress meter\n"
    "  -#, --progress-bar    show the progress as a bar of '#' instead\n"
    "      --cacert FILE     trust the CA certificates in FILE (PEM) instead of the\n"
    "                        system's store (/etc/ssl/certs)\n"
    "  -k, --insecure        accept any server certificate (the connection is\n"
    "                        encrypted, but nobody checks who is at the other end)\n"
    "  -h, --help            show this help and exit\n"
    "\n"
    "URL has the form [http[s]://][USER:PASSWORD@]HOST[:PORT][/PATH]. https uses\n"
    "TLS 1.2 or 1.3 (port 443 by default) and checks that the server's certificate\n"
    "is issued for HOST by a trusted CA; a relocation from https to http is\n"
    "refused. With -v the TLS version, the cipher and the certificate's subject\n"
    "and issuer are shown. Through an HTTP proxy, https always takes a CONNECT\n"
    "tunnel (as with -p).\n"
    "Credentials in the URL (USER:PASSWORD@) count as -u. Credentials go\n"
    "only to the host and port they were given for, never to another one a\n"
    "relocation leads to; proxy credentials only to the proxy. Relocations\n"
    "(a \"Location\" header, whatever the status) are followed within the same\n"
    "request; the bodies of the answers that relocate are not written, so the\n"
    "output holds the final document only. With -i or -I the header of every\n"
    "answer is written, each followed by an empty line.\n"
    "\n"
    "When the document goes to a file (-o) and standard error is a terminal, a\n"
    "progress meter shows the bytes received, the percentage and the time left\n"
    "when the length is known, and the current rate (not with -v, -I or -s).\n"
    "\n"
    "Exit status: 0 when the document was fetched; 1 when the request failed (a\n"
    "network or protocol error, or a final status of 400 or more, 401 and 407\n"
    "included, whose body is still written; for 401 and 407 the message names\n"
    "the schemes offered); 2 for a wrong command line; 3 when\n"
    "the output could not be written (a full disk, a closed pipe); 4 when the\n"
    "relocation limit was reached. Failures are reported on standard error with\n"
    "their reason and error code.\n";

// The parsed command line. ParseArguments fills it, ApplyAuthentication, ApplyProxy and main copy
// it into the client, and TFetch keeps a reference to it. It therefore must outlive the fetch, as
// it does by living in main.
struct TOptions {
    std::string url;
    std::string output;  // empty: standard output
    bool head = false;
    bool includeHeader = false;
    bool verbose = false;
    bool http11 = false;
    bool followRelocation = true;
    int maxRelocations = 5;
    std::uint32_t timeout = 30;
    std::uint32_t connectTimeout = 0;  // seconds; 0: none
    std::uint32_t limitRate = 0;       // bytes per second; 0: none
    bool silent = false;
    bool progressBar = false;
    std::string proxy;         // -x as given
    bool proxyTunnel = false;  // -p
    std::string rangeBegin, rangeEnd;
    std::string agent = "kt-get";
    std::string user, password;            // -u
    std::string proxyUser, proxyPassword;  // -U
    // httpAuthNone stands for --anyauth here. Any other value makes ApplyAuthentication disable
    // the two schemes not chosen.
    THttpAuthType scheme = httpAuthBasic;  // httpAuthNone: --anyauth
    bool traceAuth = false;
    bool compressed = false;
    std::string caFile;
    bool insecure = false;
};

// "USER:PASSWORD", split at the first colon.
bool ParseCredentials(const std::string& aText, std::string& aUser, std::string& aPassword) {
    // A colon at position 0 (an empty user) is refused. "user:" gives an empty password, and any
    // later colons stay in the password.
    const auto colon = aText.find(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    aUser = aText.substr(0, colon);
    aPassword = aText.substr(colon + 1);
    return true;
}

bool AllDigits(const std::string& aText) {
    return !aText.empty() && aText.find_first_not_of("0123456789") == std::string::npos;
}

// A decimal number from 0 to aMax.
bool ParseNumber(const std::string& aText, std::uint64_t aMax, std::uint64_t& aValue) {
    // At most 18 digits keeps the value below 2^64, so stoull cannot throw on overflow. Leading
    // zeros count toward that length.
    if (!AllDigits(aText) || aText.size() > 18)
        return false;
    aValue = std::stoull(aText);
    return aValue <= aMax;
}

// A number of bytes with an optional decimal fraction and a suffix k, M or
// G (1024, 1024^2, 1024^3): "2M", "1.5k", "500". At least 1 and at most
// what 32 bits hold.
bool ParseRate(const std::string& aText, std::uint32_t& aRate) {
    // Digits and dots form the number and the rest is the suffix: "2M" splits into "2" and "M",
    // and "500" has an empty suffix.
    const std::size_t end = aText.find_first_not_of("0123456789.");
    const std::string number = aText.substr(0, end), suffix = end == std::string::npos ? "" : aText.substr(end);
    // Rejects an empty number, a leading or trailing dot, more than one dot and more than 15
    // characters, so stod receives a plain decimal.
    if (number.empty() || number.size() > 15 || number.front() == '.' || number.back() == '.' ||
        number.find('.') != number.rfind('.'))
        return false;
    static const std::pair<const char*, double> units[] = {
        {"", 1}, {"k", 1024.0}, {"K", 1024.0}, {"m", 1024.0 * 1024}, {"M", 1024.0 * 1024},
        {"g", 1024.0 * 1024 * 1024}, {"G", 1024.0 * 1024 * 1024}};
    for (const auto& [name, unit] : units) {
        if (suffix != name)
            continue;
        // The product is floored: "1.5k" gives 1536, and "0.5" gives 0, which the next check
        // refuses.
        const double rate = std::floor(std::stod(number) * unit);
        if (rate < 1 || rate > UINT32_MAX)
            return false;
        aRate = static_cast<std::uint32_t>(rate);
        return true;
    }
    // A suffix that is not in the table, such as "KB" or "kib", fails.
    return false;
}

// "A-B", "A-" or "-B".
bool ParseRange(const std::string& aText, TOptions& aOptions) {
    // The split is at the first dash: "-500" has an empty begin and means the last 500 bytes,
    // while "100-" runs to the end.
    const auto dash = aText.find('-');
    if (dash == std::string::npos)
        return false;
    const std::string begin = aText.substr(0, dash), end = aText.substr(dash + 1);
    // At least one side must be present and each present side must be all digits, so "-" alone and
    // "a-5" fail.
    if ((begin.empty() && end.empty()) || (!begin.empty() && !AllDigits(begin)) || (!end.empty() && !AllDigits(end)))
        return false;
    aOptions.rangeBegin = begin;
    aOptions.rangeEnd = end;
    return true;
}

// Prints aFormat with aText for its %s and returns false, so parsers can return its result
// directly.
bool Fail(const char* aFormat, const std::string& aText) {
    std::fprintf(stderr, aFormat, aText.c_str());
    return false;
}

// Takes the value of an option with one, from "--name=value" or from the
// next argument.
bool TakeValue(int argc, char** argv, int& i, const std::string& aName, const std::string* aInline,
               std::string& aValue) {
    // aInline is set only for "--name=value". "--name=" passes an empty value through unchanged.
    if (aInline) {
        aValue = *aInline;
        return true;
    }
    if (i + 1 >= argc)
        return Fail("kt-get: option %s needs a value\n", aName);
    // The next argument is taken even if it starts with '-', so "-o -" names a file called "-".
    aValue = argv[++i];
    return true;
}

// An option that takes a value; false after printing why when it is wrong.
bool ApplyValue(const std::string& aName, const std::string& aValue, TOptions& aOptions) {
    // The value of whichever numeric option is being parsed.
    std::uint64_t number = 0;
    if (aName == "-o" || aName == "--output") {
        aOptions.output = aValue;
    } else if (aName == "-r" || aName == "--range") {
        if (!ParseRange(aValue, aOptions))
            return Fail("kt-get: bad range '%s' (expected A-B, A- or -B)\n", aValue);
    } else if (aName == "-A" || aName == "--user-agent") {
        aOptions.agent = aValue;
    } else if (aName == "-x" || aName == "--proxy") {
        aOptions.proxy = aValue;
    } else if (aName == "-u" || aName == "--user") {
        if (!ParseCredentials(aValue, aOptions.user, aOptions.password))
            return Fail("kt-get: %s needs USER:PASSWORD\n", aName);
    } else if (aName == "-U" || aName == "--proxy-user") {
        if (!ParseCredentials(aValue, aOptions.proxyUser, aOptions.proxyPassword))
            return Fail("kt-get: %s needs USER:PASSWORD\n", aName);
    } else if (aName == "--cacert") {
        aOptions.caFile = aValue;
    } else if (aName == "--max-redirs") {
        // The relocation count is capped at one million so the cast to int cannot overflow.
        if (!ParseNumber(aValue, 1000000, number))
            return Fail("kt-get: bad relocation count '%s'\n", aValue);
        aOptions.maxRelocations = static_cast<int>(number);
    } else if (aName == "--timeout") {
        // The client counts the limit in 32-bit milliseconds.
        if (!ParseNumber(aValue, UINT32_MAX / 1000, number) || number == 0)
            return Fail("kt-get: bad timeout '%s' (whole seconds, at least 1)\n", aValue);
        aOptions.timeout = static_cast<std::uint32_t>(number);
    } else if (aName == "--connect-timeout") {
        // Same bounds as --timeout. Zero, which in TOptions means no limit, is refused, so a limit
        // given on the command line is always active.
        if (!ParseNumber(aValue, UINT32_MAX / 1000, number) || number == 0)
            return Fail("kt-get: bad connect timeout '%s' (whole seconds, at least 1)\n", aValue);
        aOptions.connectTimeout = static_cast<std::uint32_t>(number);
    } else if (aName == "--limit-rate") {
        if (!ParseRate(aValue, aOptions.limitRate))
            return Fail("kt-get: bad rate '%s' (bytes per second, at least 1; suffixes k, M, G)\n", aValue);
    }
    // Any name without a branch is accepted unchanged. Every entry of withValue has a branch
    // above.
    return true;
}

// False (after printing why) for a wrong command line; aExit is set when
// the program should end at once.
bool ParseArguments(int argc, char** argv, TOptions& aOptions, int& aExit) {
    // Only these names consume a value, either inline after '=' or from the next argument. Every
    // other option is a flag.
    static const std::vector<std::string> withValue = {
        "-o", "--output", "-r", "--range", "-A", "--user-agent", "-x", "--proxy", "--max-redirs", "--timeout",
        "-u", "--user", "-U", "--proxy-user", "--connect-timeout", "--limit-rate", "--cacert"};
    // -1 means parsing should go on to the fetch; only --help sets an exit status.
    aExit = -1;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-", any argument not starting with '-', and every argument after "--" are taken
        // as the URL. A second such argument is an error.
        if (optionsEnd || arg.empty() || arg[0] != '-' || arg == "-") {
            if (!aOptions.url.empty())
                return Fail("kt-get: more than one URL given ('%s')\n", arg);
            aOptions.url = arg;
            continue;
        }
        std::string inlineValue;
        bool hasInline = false;
        // Only long options are split at '=': "-o=x" keeps the name "-o=x" and is reported as an
        // unknown option.
        if (const auto equals = arg.find('='); arg.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = arg.substr(equals + 1);
            arg.resize(equals);
            hasInline = true;
        }
        bool takesValue = false;
        for (const auto& name : withValue)
            takesValue = takesValue || name == arg;
        if (takesValue) {
            std::string value;
            if (!TakeValue(argc, argv, i, arg, hasInline ? &inlineValue : nullptr, value) ||
                !ApplyValue(arg, value, aOptions))
                return false;
            continue;
        }
        // A flag given a value, such as "--head=1", is refused rather than ignored.
        if (hasInline)
            return Fail("kt-get: option %s takes no value\n", arg);
        if (arg == "--") {
            optionsEnd = true;
        } else if (arg == "-h" || arg == "--help") {
            // Help ends parsing at once, so arguments after it are never checked, even wrong ones.
            std::fputs(kHelp, stdout);
            aExit = kExitOk;
            return true;
        } else if (arg == "-I" || arg == "--head") {
            aOptions.head = true;
        } else if (arg == "-i" || arg == "--include") {
            aOptions.includeHeader = true;
        } else if (arg == "-v" || arg == "--verbose") {
            aOptions.verbose = true;
        } else if (arg == "-p" || arg == "--proxytunnel") {
            aOptions.proxyTunnel = true;
        } else if (arg == "--http1.1") {
            aOptions.http11 = true;
        } else if (arg == "--http1.0") {
            aOptions.http11 = false;
        } else if (arg == "--no-location") {
            aOptions.followRelocation = false;
        } else if (arg == "--basic") {
            aOptions.scheme = httpAuthBasic;
        } else if (arg == "--digest") {
            aOptions.scheme = httpAuthDigest;
        } else if (arg == "--ntlm") {
            aOptions.scheme = httpAuthNtlm;
        } else if (arg == "--anyauth") {
            aOptions.scheme = httpAuthNone;
        } else if (arg == "--trace-auth") {
            aOptions.traceAuth = true;
        } else if (arg == "--compressed") {
            aOptions.compressed = true;
        } else if (arg == "-s" || arg == "--silent") {
            aOptions.silent = true;
        } else if (arg == "-#" || arg == "--progress-bar") {
            aOptions.progressBar = true;
        } else if (arg == "-k" || arg == "--insecure") {
            aOptions.insecure = true;
        } else {
            return Fail("kt-get: unknown option %s\n", arg);
        }
    }
    // Fail needs a text for its %s, so an empty string is passed.
    if (aOptions.url.empty())
        return Fail("kt-get: no URL given%s\n", "");
    return true;
}

// One request with its output. The document bytes go to the output as they
// arrive; the body of an answer that the client relocates from is dropped,
// so the output holds the final document only. A failing write aborts the
// request: the client cannot go on usefully without its output.
class TFetch {
public:
    // The client callbacks installed here capture this, so the TFetch must outlive the request. In
    // main it is a temporary that lives until Run returns.
    TFetch(THttpCli& aCli, const TOptions& aOptions) : cli_(aCli), options_(aOptions) {
        cli_.OnStateChange = [this](void*) { StateChanged(); };
        cli_.OnHeaderEnd = [this](void*) { HeaderEnd(); };
        // Body bytes go to the output while bodyToOutput_ is set. A 401 or 407 body is held, up to
        // kMaxHeldBody bytes. The body of an answer that relocates is dropped.
        cli_.OnDocData = [this](void*, const void* aBuffer, int aLen) {
            if (bodyToOutput_) {
                Write(aBuffer, static_cast<std::size_t>(aLen));
                docBytes_ += aLen;
                if (meter_)
                    meter_->Update(docBytes_, docLength_);
            } else if (holdBody_ && challengeBody_.size() < kMaxHeldBody) {
                challengeBody_.append(static_cast<const char*>(aBuffer),
                                      std::min<std::size_t>(aLen, kMaxHeldBody - challengeBody_.size()));
            }
        };
        // Called when the relocation limit is hit: aAllow = false stops the relocation, and the
        // flag lets Fetch return kExitTooManyRelocations.
        cli_.OnLocationChangeExceeded = [this](void*, int, bool& aAllow) {
            limitReached_ = true;
            aAllow = false;
        };
        if (options_.verbose)
            Trace();
        if (options_.connectTimeout > 0)
            LimitConnectTime();
        // The meter is shown only when the document goes to a file and standard error (descriptor
        // 2) is a terminal, and not with -s, -v or -I.
        if (!options_.silent && !options_.verbose && !options_.head && !options_.output.empty() && isatty(2))
            StartMeter();
    }

    // Runs the request, then gives the temporary file its final name only if the final answer
    // ended normally and every write succeeded. A failed rename turns the result into exit status
    // 3. On success a meter that was drawn gets its final line; otherwise any open meter line is
    // just ended.
    int Run() {
        int result = Fetch();
        // tempOutput_ is set only when the output is a new or regular file. Standard output,
        // links, devices and pipes have nothing to commit.
        if (answerComplete_ && tempOutput_ && writeError_.empty()) {
            try {
                tempOutput_->CommitAs(options_.output);
            } catch (const std::exception& e) {
                writeError_ = e.what();
                result = OutputFailed();
            }
        }
        if (result == kExitOk && meter_ && meterShown_)
            meter_->Finish(docBytes_, docLength_);
        else
            EndMeterLine();
        return result;
    }

private:
    // Runs the synchronous Get or Head and maps how it ended to an exit status. Checks go in this
    // order: an exception, a status of 400 or more, the relocation limit, then success.
    int Fetch() {
        try {
            if (options_.head)
                cli_.Head();
            else
                cli_.Get();
        } catch (const EHttpException& e) {
            EndMeterLine();
            // A failed write aborts the client, which surfaces here as an exception, so the write
            // error is reported instead of the abort.
            if (!writeError_.empty())
                return OutputFailed();
            std::fprintf(stderr, "kt-get: %s\n", Describe(e).c_str());
            return kExitFailed;
        } catch (const std::exception& e) {
            EndMeterLine();
            std::fprintf(stderr, "kt-get: %s\n", e.what());
            return kExitFailed;
        }
        // 401 and 407 end the request normally (an answer to authenticate
        // to), but the document was not fetched all the same.
        answerComplete_ = true;
        if (cli_.StatusCode() >= 400) {
            EndMeterLine();
            // Writes the held 401 or 407 body. For other error statuses challengeBody_ is empty
            // because their body already went to the output.
            Write(challengeBody_.data(), challengeBody_.size());
            std::fprintf(stderr, "kt-get: %s%s\n", ServerAnswer().c_str(), AuthenticationNote().c_str());
            return writeError_.empty() ? kExitFailed : OutputFailed();
        }
        // The client returned normally after OnLocationChangeExceeded refused to go on. The last
        // relocating answer's body was dropped, so the output may hold only headers.
        if (limitReached_) {
            EndMeterLine();
            std::fprintf(stderr, "kt-get: stopped after %d relocations: %d %s, relocating to %s\n",
                         options_.maxRelocations, cli_.StatusCode(), cli_.ReasonPhrase().c_str(),
                         cli_.Location.c_str());
            return kExitTooManyRelocations;
        }
        // An empty document still gives an (empty) output file.
        Write("", 0);
        // Write("", 0) opens the output, so it reports a failure to create the file as well as one
        // to write.
        if (!writeError_.empty()) {
            EndMeterLine();
            return OutputFailed();
        }
        if (options_.verbose)
            std::fprintf(stderr, "* Done: %d %s, %lld document bytes\n", cli_.StatusCode(),
                         cli_.ReasonPhrase().c_str(), static_cast<long long>(cli_.RcvdCount()));
        return kExitOk;
    }

    // --connect-timeout: the socket reports a connect that takes too long,
    // and the request is aborted.
    void LimitConnectTime() {
        TWSocket& socket = cli_.CtrlSocket();
        // Timeouts are set in milliseconds. The socket checks once a second, so a limit of S
        // seconds can fire up to about a second late.
        socket.SetTimeoutConnect(options_.connectTimeout * 1000);
        socket.SetTimeoutSampling(1000);
        socket.OnTimeout = [this](void*, TTimeoutReason aReason) {
            if (aReason != torConnect)
                return;
            connectTimedOut_ = true;
            // Aborting makes Get or Head throw. Describe then reads connectTimedOut_ to report the
            // timeout instead of the abort's own error.
            cli_.Abort();
        };
    }

    // The meter shows the final document only; a timer redraws it while
    // nothing arrives, so that the rate falls when the transfer stalls.
    void StartMeter() {
        meter_ = std::make_unique<ProgressMeter>(
            stderr, options_.progressBar ? ProgressMeter::Style::Bar : ProgressMeter::Style::Numbers,
            ProgressMeter::TerminalColumns(2));
        cli_.Handle();  // the timer ticks on the client's sink
        meterTimer_ = std::make_unique<TRuvTimer>(&cli_);
        // Forced redraws while nothing arrives keep the rate falling during a stall. meterShown_
        // holds them back until the final document's header has arrived.
        meterTimer_->SetOnTimer([this](void*) {
            if (meterShown_)
                meter_->Update(docBytes_, docLength_, true);
        });
    }

    // Before a message: the meter's line is left as it is.
    void EndMeterLine() {
        // Resetting the meter makes every later Update and Finish a no-op. The timer callback
        // stops too, because it tests meterShown_ first.
        if (meter_ && meterShown_) {
            std::fputc('\n', stderr);
            meterShown_ = false;
            meter_.reset();
        }
    }
    // The last step the request reached on its way to the server.
    void StateChanged() {
        const THttpState state = cli_.State();
        // Only these three states are kept, so Describe can tell whether an error struck while
        // resolving, while connecting, or after the connection was made.
        if (state == httpDnsLookup || state == httpDnsLookupDone || state == httpConnected)
            reached_ = state;
        if (options_.verbose && state == httpConnected)
            std::fprintf(stderr, "* Connected to %s (%s) port %s\n", cli_.Hostname().c_str(),
                         cli_.DnsResult().c_str(), cli_.CtrlSocket().Port().c_str());
    }

    std::string ServerAnswer() const {
        // The client's own 501 for an https relocation through a plain proxy is explained in
        // words, not reported as a server answer.
        if (HttpsRelocationRefused())
            return "cannot follow the relocation to " + cli_.Location +
                   ": https through the HTTP proxy needs a tunnel; try again with -p (--proxytunnel)";
        return "the server answered " + std::to_string(cli_.StatusCode()) + " " + cli_.ReasonPhrase();
    }

    // Whether the client itself refused (501) to follow a relocation to
    // https through the HTTP proxy without a tunnel: the request would
    // have gone to the proxy in the clear. Without -p only an http URL
    // goes to the proxy directly, so a relocation is how https gets here.
    bool HttpsRelocationRefused() const {
        // Compares the first eight characters of Location without regard to case; a shorter
        // Location is compared whole.
        return cli_.StatusCode() == 501 && !cli_.Proxy.empty() && !cli_.ProxyTunnel &&
               platform::SameText(std::string_view(cli_.Location).substr(0, 8), "https://");
    }

    // For a 401 or 407: which schemes were offered, and why none was answered.
    std::string AuthenticationNote() const {
        // Tries the reasons in a fixed order: no scheme offered, no credentials given, a
        // relocation to another host, only unsupported schemes, the chosen scheme not offered, and
        // finally credentials refused.
        const int status = cli_.StatusCode();
        if (status != 401 && status != 407)
            return "";
        const std::vector<std::string> schemes = ChallengeSchemes(cli_.AuthorizationRequest());
        if (schemes.empty())
            return "; it offers no authentication scheme";
        std::string note = "; it offers ";
        bool usable = false;
        for (const auto& scheme : schemes) {
            // The first name gets no comma. The test compares addresses, so repeated scheme names
            // are still separated.
            note += (&scheme == &schemes.front() ? "" : ", ") + scheme;
            usable = usable || platform::SameText(scheme, "NTLM") || platform::SameText(scheme, "Digest") ||
                     platform::SameText(scheme, "Basic");
        }
        const bool proxy = status == 407;
        // For 407 the client's proxy user is checked, which ApplyProxy may have taken from the -x
        // URL. For 401 either -u or credentials in the URL count.
        const bool given = proxy ? !cli_.ProxyUsername.empty() : !options_.user.empty() || UrlHasCredentials();
        if (!given)
            return note + (proxy ? " (no credentials given: -U USER:PASSWORD)" : " (no credentials given: -u USER:PASSWORD)");
        if (!proxy && RelocatedElsewhere())
            return note + " (the credentials are not sent to another host a relocation leads to)";
        if (!usable)
            return note + " (kt-get answers Basic, Digest and NTLM only)";
        if (!Enabled(schemes))
            return note + " (not the scheme chosen; --anyauth answers any of Basic, Digest and NTLM)";
        return note + " (the credentials were refused)";
    }

    bool UrlHasCredentials() const {
        std::string path, protocol, user, password, host, port;
        SplitUrl(options_.url, path, protocol, user, password, host, port);
        // Only the user part is looked at; a URL with a password but no user counts as having no
        // credentials.
        return !user.empty();
    }

    // Whether relocations led to another host or port than the URL's.
    bool RelocatedElsewhere() const {
        if (cli_.Location.empty())
            return false;
        std::string path, protocol, user, password, host, port, newHost, newPort;
        SplitUrl(options_.url, path, protocol, user, password, host, port);
        SplitUrl(cli_.Location, path, protocol, user, password, newHost, newPort);
        // Host names are compared without regard to case. An empty port counts as 80 on both
        // sides, so "host" and "host:80" match.
        return !platform::SameText(host, newHost) || (port.empty() ? "80" : port) != (newPort.empty() ? "80" : newPort);
    }

    // Whether the chosen scheme is among those offered.
    bool Enabled(const std::vector<std::string>& aSchemes) const {
        static const char* names[] = {"", "Basic", "NTLM", "Digest"};
        // With --anyauth any offered scheme counts and names is not read. Otherwise the chosen
        // scheme's name is looked up by its enum value.
        for (const auto& s : aSchemes)
            if (options_.scheme == httpAuthNone || platform::SameText(s, names[options_.scheme]))
                return true;
        return false;
    }

    // What went wrong, in words: the server's answer, the step at which a
    // socket error struck, or the client's own reason.
    std::string Describe(const EHttpException& aError) const {
        const int code = aError.ErrorCode;
        // A status error whose code equals the answer's status, such as 404, is described as the
        // server's answer.
        if (code >= 400 && code < 1000 && code == cli_.StatusCode())
            return ServerAnswer();
        const std::string number = " (error " + std::to_string(code) + ")";
        if (connectTimedOut_)
            return "failed to connect to " + cli_.Hostname() + " port " + cli_.CtrlSocket().Port() +
                   ": timed out after " + std::to_string(options_.connectTimeout) + " s (error " +
                   std::to_string(platform::WSAETIMEDOUT) + ")";
        // In the proxy range, a missing -U is named for the auth-required and auth-failed codes
        // only, and only when neither the HTTP nor the SOCKS user is set.
        if (code >= kFirstProxyError && code <= kLastProxyError) {
            const bool noCredentials = (code == kProxyAuthRequired || code == kSocksAuthFailed) && cli_.ProxyUsername.empty() &&
                                       cli_.SocksUsercode.empty();
            return "through the proxy: " + AnyErrorDesc(code) + number +
                   (noCredentials ? " (no credentials given: -U USER:PASSWORD)" : "");
        }
        if (code == httperror::Timeout)
            return "timed out: no network activity for " + std::to_string(options_.timeout) + " seconds" + number;
        // Codes outside the socket error range carry the client's own message.
        if (code < platform::WSAEINTR || code > platform::WSANO_DATA)
            return aError.what() + number;
        const std::string host = cli_.Hostname(), port = cli_.CtrlSocket().Port();
        // Codes from WSAHOST_NOT_FOUND upward are resolver errors, whatever step was reached.
        if (reached_ == httpDnsLookup || code >= platform::WSAHOST_NOT_FOUND)
            return "could not resolve host " + host + ": " + SocketErrorDesc(code) + number;
        if (reached_ == httpDnsLookupDone)
            return "failed to connect to " + host + " port " + port + ": " + SocketErrorDesc(code) + number;
        // Once connected, or with reached_ still at httpReady, a socket error is reported as a
        // lost connection.
        return "connection to " + host + " port " + port + " lost: " + SocketErrorDesc(code) + number;
    }

    // A response header has ended: decide where its body goes, and write
    // the header itself when asked to.
    void HeaderEnd() {
        const auto& header = cli_.RcvdHeader();
        bool relocates = false;
        // After the status line: the client relocates on this field name, in any case.
        for (std::size_t i = 1; i < header.size(); ++i) {
            const auto colon = header[i].find(':');
            relocates = relocates || (colon != std::string::npos && platform::SameText(header[i].substr(0, colon), "location"));
        }
        // With --no-location a relocating answer is the result, so its body goes to the output.
        bodyToOutput_ = !(relocates && options_.followRelocation);
        // A challenge may be answered with another attempt: its body is
        // held back and written only if it stays the answer.
        const int status = cli_.StatusCode();
        // A challenge's body is held only if it would otherwise go to the output, so a relocating
        // 401 is still dropped.
        holdBody_ = bodyToOutput_ && (status == 401 || status == 407);
        bodyToOutput_ = bodyToOutput_ && !holdBody_;
        challengeBody_.clear();
        // Each header whose body goes out resets the byte count and length, so the meter covers
        // the final document only.
        if (bodyToOutput_) {
            docBytes_ = 0;
            docLength_ = cli_.ContentLength();
            if (meter_) {
                meterShown_ = true;
                meter_->Update(0, docLength_, true);
            }
        }
        // With -i or -I every answer's header, including relocating ones, is written, each
        // followed by an empty line.
        if (!options_.includeHeader && !options_.head)
            return;
        std::string text;
        for (const auto& line : header)
            text += line + "\r\n";
        text += "\r\n";
        Write(text.data(), text.size());
    }

    platform::TStream& Output() {
        // The output opens on the first write. A file is created only once a header, the body or
        // Fetch's final empty write reaches it.
        if (!output_) {
            if (options_.output.empty())
                output_ = std::make_unique<platform::THandleStream>(platform::TStdHandle::shOutput);
            else
                output_ = OpenOutputFile();
        }
        return *output_;
    }

    // A new or plain file is written without a name and named at the end,
    // so that a broken transfer leaves the old one; it keeps the old one's
    // permissions. Anything else (a link, a device, a pipe) is written to.
    std::unique_ptr<platform::TStream> OpenOutputFile() {
        const std::string& path = options_.output;
        const platform::TPathKind kind = platform::PathKind(path);
        // Anything other than a missing path or a regular file is opened in place with fmCreate,
        // so a broken transfer keeps what was written.
        if (kind != platform::TPathKind::pkMissing && kind != platform::TPathKind::pkFile)
            return std::make_unique<platform::TFileStream>(path, platform::TFileMode::fmCreate);
        struct stat info {};
        // An existing regular file keeps its permission bits. A new one gets 0666 minus the
        // process umask.
        const unsigned mode =
            kind == platform::TPathKind::pkFile && ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0666 & ~platform::ProcessUmask();
        const std::size_t slash = path.rfind('/');
        // The temporary file's folder comes from the path: none for a bare name, "/" for "/name"
        // (through the max with 1), and "a/b" for "a/b/name".
        auto file = std::make_unique<platform::TTempFileStream>(
            slash == std::string::npos ? std::string() : path.substr(0, std::max<std::size_t>(slash, 1)), mode);
        // A non-owning pointer; output_ owns the stream.
        tempOutput_ = file.get();
        return file;
    }

    void Write(const void* aBuffer, std::size_t aCount) {
        // After the first failure every later write is dropped, so writeError_ keeps the first
        // reason.
        if (!writeError_.empty())
            return;
        try {
            Output().WriteBuffer(aBuffer, aCount);
        } catch (const std::exception& e) {
            writeError_ = e.what();
            // The client is aborted only while a request is in progress. Fetch's handler then
            // reports the write error instead of the abort.
            if (cli_.State() != httpReady)
                cli_.Abort();
        }
    }

    int OutputFailed() {
        std::fprintf(stderr, "kt-get: cannot write to %s: %s\n",
                     options_.output.empty() ? "standard output" : options_.output.c_str(), writeError_.c_str());
        return kExitOutput;
    }

    // With -v: the connection, the request and the response header lines.
    void Trace() {
        cli_.OnCommand = [this](void*, std::string& aLine) {
            // Request lines are shown with their authorization values hidden unless --trace-auth
            // is given.
            std::fprintf(stderr, "> %s\n", options_.traceAuth ? aLine.c_str() : HideCredentials(aLine).c_str());
        };
        cli_.OnHeaderData = [this](void*) { std::fprintf(stderr, "< %s\n", cli_.LastResponse().c_str()); };
        cli_.OnLocationChange = [this](void*) { std::fprintf(stderr, "* Relocated to %s\n", cli_.Location.c_str()); };
        cli_.OnSessionClosed = [](void*) { std::fputs("* Connection closed\n", stderr); };
        cli_.OnSessionConnected = [this](void*) {
            const TWSocket& s = cli_.CtrlSocket();
            // Plain connections print nothing here; "* Connected" already comes from StateChanged.
            if (!s.SslEstablished())
                return;
            std::fprintf(stderr, "* TLS: %s, %s%s\n", s.SslVersion().c_str(), s.SslCipher().c_str(),
                         s.SslAlpnSelected().empty() ? "" : (", ALPN " + s.SslAlpnSelected()).c_str());
            std::fprintf(stderr, "* Server certificate: %s, issued by %s%s\n", s.SslPeerSubject().c_str(),
                         s.SslPeerIssuer().c_str(), options_.insecure ? " (not verified: -k)" : "");
        };
        cli_.CtrlSocket().OnProxyTrace = [this](void*, bool aOutgoing, const std::string& aLine) {
            const std::string line = options_.traceAuth ? aLine : HideCredentials(aLine);
            std::fprintf(stderr, "* Proxy %s %s\n", aOutgoing ? ">" : "<", line.c_str());
        };
    }

    // An authorization line shows its scheme only.
    static std::string HideCredentials(const std::string& aLine) {
        for (const char* name : {"Authorization: ", "Proxy-Authorization: "}) {
            if (aLine.rfind(name, 0) == 0) {
                // Keeps the field name and the scheme up to the next blank: "Authorization: Basic
                // xyz" becomes "Authorization: Basic [hidden; ...]". With no blank after the
                // scheme, the whole line is kept before the note.
                const auto blank = aLine.find(' ', std::string(name).size());
                return aLine.substr(0, blank) + " [hidden; --trace-auth shows it]";
            }
        }
        return aLine;
    }

    THttpCli& cli_;
    const TOptions& options_;
    std::unique_ptr<platform::TStream> output_;
    // Non-owning; set only by OpenOutputFile for a new or regular file.
    platform::TTempFileStream* tempOutput_ = nullptr;  // output_ when it is named at the end
    bool answerComplete_ = false;                       // the final answer ended normally
    // Caps the held 401/407 body at 1 MiB; anything beyond that is dropped.
    static constexpr std::size_t kMaxHeldBody = 1024 * 1024;  // of a challenge's body, the rest is dropped
    bool bodyToOutput_ = true;
    bool holdBody_ = false;
    std::string challengeBody_;
    bool limitReached_ = false;
    // httpReady means no step was reached; Describe then falls through to the lost-connection
    // wording.
    THttpState reached_ = httpReady;
    std::string writeError_;
    bool connectTimedOut_ = false;
    std::unique_ptr<ProgressMeter> meter_;
    std::unique_ptr<TRuvTimer> meterTimer_;
    // Cleared by EndMeterLine, which also destroys the meter.
    bool meterShown_ = false;  // drawn at least once, line not ended yet
    std::int64_t docBytes_ = 0;
    // -1 until a header whose body goes to the output supplies ContentLength.
    std::int64_t docLength_ = -1;
};

}  // namespace

// -x: an HTTP proxy (bare, or http://), or a SOCKS one of a level the
// scheme names. False after printing why when it cannot be used.
bool ApplyProxy(const TOptions& aOptions, THttpCli& aCli) {
    if (aOptions.proxy.empty())
        return true;
    std::string scheme = "http", rest = aOptions.proxy;
    // The scheme is lowercased; without "://" the proxy is HTTP.
    if (const auto sep = rest.find("://"); sep != std::string::npos) {
        scheme = rest.substr(0, sep);
        for (char& c : scheme)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        rest = rest.substr(sep + 3);
    }
    std::string path, protocol, user, password, host, port;
    SplitUrl("http://" + rest, path, protocol, user, password, host, port);
    if (host.empty())
        return Fail("kt-get: no proxy host in '%s'\n", aOptions.proxy);
    std::uint64_t number = 0;
    // A given port must be between 1 and 65535; an empty one means the default.
    if (!port.empty() && (!ParseNumber(port, 65535, number) || number == 0))
        return Fail("kt-get: bad proxy port in '%s'\n", aOptions.proxy);
    // -U wins over credentials in the proxy's URL.
    if (!aOptions.proxyUser.empty()) {
        user = aOptions.proxyUser;
        password = aOptions.proxyPassword;
    }
    if (scheme == "http") {
        // The port is appended only when given; otherwise the client's default applies.
        aCli.Proxy = host + (port.empty() ? "" : ":" + port);
        // https always goes through a tunnel: TLS runs inside it, end to end.
        aCli.ProxyTunnel =
            aOptions.proxyTunnel || platform::SameText(std::string_view(aOptions.url).substr(0, 8), "https://");
        aCli.ProxyUsername = user;
        aCli.ProxyPassword = password;
        return true;
    }
    static const struct {
        const char* scheme;
        const char* level;
        bool remoteLookup;
    } socks[] = {{"socks4", "4", false}, {"socks4a", "4A", true}, {"socks5", "5", false}, {"socks5h", "5", true}};
    for (const auto& kind : socks) {
        if (scheme != kind.scheme)
            continue;
        if (aOptions.proxyTunnel)
            return Fail("kt-get: --proxytunnel needs an HTTP proxy, not %s\n", scheme);
        // The SOCKS5 username/password exchange stores each length in one byte, hence the 255-byte
        // limit.
        if (user.size() > 255 || password.size() > 255)
            return Fail("kt-get: a SOCKS user name or password has at most 255 bytes (%s)\n", scheme);
        aCli.SocksServer = host;
        aCli.SocksPort = port.empty() ? "1080" : port;
        aCli.SocksLevel = kind.level;
        aCli.SocksRemoteLookup = kind.remoteLookup;
        aCli.SocksUsercode = user;
        aCli.SocksPassword = password;
        // Username/password authentication is used only for level 5 with a user. For levels 4 and
        // 4A the user goes only in SocksUsercode, as the user id.
        aCli.SocksAuthentication = kind.level[0] == '5' && !user.empty() ? socksAuthenticateUsercode
                                                                         : socksNoAuthentication;
        return true;
    }
    return Fail("kt-get: unknown proxy scheme '%s' (http, socks4, socks4a, socks5, socks5h)\n", scheme);
}

// The authentication settings of the command line.
void ApplyAuthentication(const TOptions& aOptions, THttpCli& aCli) {
    // Sets the proxy credentials from -U. ApplyProxy runs later and, for an HTTP proxy, replaces
    // them with its own result (-U, or else the -x URL's credentials).
    aCli.Username = aOptions.user;
    aCli.Password = aOptions.password;
    aCli.ProxyUsername = aOptions.proxyUser;
    aCli.ProxyPassword = aOptions.proxyPassword;
    aCli.ServerAuth = aOptions.scheme;
    // The same scheme choice applies to the server and to the proxy.
    aCli.ProxyAuth = aOptions.scheme;
    aCli.LmCompatLevel = 3;  // NTLMv2: what servers accept today
    THttpCliOptions options = aCli.Options();
    // --anyauth leaves all three schemes enabled.
    if (aOptions.scheme != httpAuthNone) {
        // One scheme only: never, say, Basic when Digest was asked for.
        if (aOptions.scheme != httpAuthBasic)
            options.Include(httpoNoBasicAuth);
        if (aOptions.scheme != httpAuthDigest)
            options.Include(httpoNoDigestAuth);
        if (aOptions.scheme != httpAuthNtlm)
            options.Include(httpoNoNTLMAuth);
    }
    if (aOptions.compressed)
        options.Include(httpoEnableContentCoding);
    aCli.SetOptions(options);
}

int main(int argc, char** argv) {
    // A closed output pipe is a write error (exit status 3), not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    TOptions options;
    int exitNow = -1;
    if (!ParseArguments(argc, argv, options, exitNow)) {
        std::fputs("Try 'kt-get --help' for more information.\n", stderr);
        return kExitUsage;
    }
    // Only --help sets exitNow, and it has already printed the help.
    if (exitNow >= 0)
        return exitNow;
    if (options.compressed)
        RegisterContentDecoders();  // before the client: it offers what is registered

    THttpCli cli;
    cli.URL = options.url;
    cli.Agent = options.agent;
    cli.Accept = "*/*";
    cli.FollowRelocation = options.followRelocation;
    cli.LocationChangeMaxCount = options.maxRelocations;
    // Timeout is in seconds here; ParseArguments' cap keeps it in range once the client converts
    // it to 32-bit milliseconds.
    cli.Timeout = options.timeout;
    cli.ContentRangeBegin = options.rangeBegin;
    cli.ContentRangeEnd = options.rangeEnd;
    if (options.limitRate > 0) {
        // The limit takes effect only with httpoBandwidthControl included.
        cli.SetOptions(cli.Options().Include(httpoBandwidthControl));
        cli.BandwidthLimit = options.limitRate;
        // Short periods keep the bursts small: the first one goes at once.
        cli.BandwidthSampling = 500;
    }
    cli.SslCaFile = options.caFile;
    // -k turns off certificate verification; the connection is still TLS.
    cli.SslVerifyPeer = !options.insecure;
    if (options.http11)
        cli.SetRequestVer("1.1");
    // Runs before ApplyProxy, so the proxy's URL credentials can replace those from -U when -U is
    // absent.
    ApplyAuthentication(options, cli);
    if (!ApplyProxy(options, cli)) {
        std::fputs("Try 'kt-get --help' for more information.\n", stderr);
        return kExitUsage;
    }
    // The TFetch temporary lives until Run returns; cli and options outlive it.
    return TFetch(cli, options).Run();
}

// Inflate throughput: our decoder against zlib's streaming inflate on the
// same data in the same run, and libdeflate's whole-buffer decoder as the
// ceiling when it is available. Every decoder also computes the CRC-32 of
// its output, as zip extraction needs it, and the CRCs must agree. Rates
// are given per second of processor time (the ratios that count) and of
// wall-clock time.
//
// The first corpus is about 100 MB (by default), made deterministically
// from four kinds of pieces in turn: text-like words, binary records,
// repetitive data and random bytes. Every folder named after it makes one
// more corpus of real files: all regular files below it, concatenated in
// the order of their paths. zlib compresses each corpus at its default level.
//
// Usage: inflate_bench [megabytes] [runs] [folder...]
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/Crc32.h"
#include "codecs/Inflate.h"

#ifdef KT_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

// xorshift64*: fast and the same on every machine.
class Random {
public:
    explicit Random(std::uint64_t aSeed) : state_(aSeed) {}
    std::uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    std::uint32_t Below(std::uint32_t aBound) { return static_cast<std::uint32_t>(Next() % aBound); }

private:
    std::uint64_t state_;
};

void AppendText(std::string& aOut, std::size_t aCount, Random& aRng) {
    // A vocabulary with a skewed (roughly Zipf) word frequency.
    static const std::vector<std::string> words = [] {
        Random r(99);
        std::vector<std::string> w;
        for (int i = 0; i < 3000; ++i) {
            std::string word;
            const int len = 2 + int(r.Below(9));
            for (int c = 0; c < len; ++c)
                word += static_cast<char>('a' + r.Below(26));
            w.push_back(word);
        }
        return w;
    }();
    const std::size_t end = aOut.size() + aCount;
    while (aOut.size() < end) {
        const std::uint32_t rank = aRng.Below(3000);
        aOut += words[rank * rank / 3000];
        const std::uint32_t p = aRng.Below(20);
        aOut += p == 0 ? ".\n" : p == 1 ? ", " : " ";
    }
    aOut.resize(end);
}

void AppendBinary(std::string& aOut, std::size_t aCount, Random& aRng) {
    // Records of slowly changing integers, flags and small measurements.
    const std::size_t end = aOut.size() + aCount;
    std::uint32_t id = aRng.Below(100000);
    while (aOut.size() < end) {
        id += 1 + aRng.Below(3);
        const std::uint32_t fields[4] = {id, aRng.Below(4), 1000 + aRng.Below(50), aRng.Below(1u << 20)};
        aOut.append(reinterpret_cast<const char*>(fields), sizeof fields);
    }
    aOut.resize(end);
}

void AppendRepetitive(std::string& aOut, std::size_t aCount, Random& aRng) {
    // Runs of one byte and a few phrases repeated with small changes.
    const std::size_t end = aOut.size() + aCount;
    std::string phrase;
    for (int i = 0; i < 200; ++i)
        phrase += static_cast<char>(32 + aRng.Below(90));
    while (aOut.size() < end) {
        if (aRng.Below(3) == 0) {
            aOut.append(1 + aRng.Below(2000), static_cast<char>(aRng.Below(256)));
        } else {
            phrase[aRng.Below(200)] = static_cast<char>(32 + aRng.Below(90));
            aOut += phrase;
        }
    }
    aOut.resize(end);
}

void AppendRandom(std::string& aOut, std::size_t aCount, Random& aRng) {
    const std::size_t end = aOut.size() + aCount;
    while (aOut.size() < end) {
        const std::uint64_t v = aRng.Next();
        aOut.append(reinterpret_cast<const char*>(&v), 8);
    }
    aOut.resize(end);
}

std::string MakeCorpus(std::size_t aSize) {
    Random rng(2024);
    std::string corpus;
    corpus.reserve(aSize);
    void (*const kinds[])(std::string&, std::size_t, Random&) = {AppendText, AppendBinary, AppendRepetitive,
                                                                 AppendRandom};
    for (unsigned k = 0; corpus.size() < aSize; ++k) {
        const std::size_t piece = std::min<std::size_t>(aSize - corpus.size(), 64 * 1024 + rng.Below(1 << 20));
        kinds[k % 4](corpus, piece, rng);
    }
    return corpus;
}

std::string ReadTree(const std::string& aFolder) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(aFolder))
        if (entry.is_regular_file() && !entry.is_symlink())
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    std::string corpus;
    for (const auto& path : paths) {
        std::ifstream file(path, std::ios::binary);
        corpus.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return corpus;
}

std::string Compress(const std::string& aData) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, aData.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aData.data()));
    z.avail_in = static_cast<uInt>(aData.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) {
        std::fprintf(stderr, "deflate failed\n");
        std::exit(1);
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A source over the compressed bytes in place: the peers read them where
// they are, so copying them into a stream first would be counted against us.
class ViewStream : public platform::TStream {
public:
    explicit ViewStream(const std::string& aBytes) : bytes_(aBytes) {}
    std::size_t Read(void* aBuffer, std::size_t aCount) override {
        const std::size_t count = std::min(aCount, bytes_.size() - position_);
        std::memcpy(aBuffer, bytes_.data() + position_, count);
        position_ += count;
        return count;
    }
    std::size_t Write(const void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t aOffset, platform::TSeekOrigin aOrigin) override {
        const std::int64_t base = aOrigin == platform::TSeekOrigin::soBeginning ? 0
                                  : aOrigin == platform::TSeekOrigin::soCurrent ? std::int64_t(position_)
                                                                                 : Size();
        position_ = std::size_t(std::clamp<std::int64_t>(base + aOffset, 0, Size()));
        return std::int64_t(position_);
    }
    std::int64_t Size() override { return std::int64_t(bytes_.size()); }

private:
    const std::string& bytes_;
    std::size_t position_ = 0;
};

// A destination that takes everything and keeps nothing, as zlib's reused
// output buffer does.
class DiscardStream : public platform::TStream {
public:
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void*, std::size_t aCount) override {
        size_ += static_cast<std::int64_t>(aCount);
        return aCount;
    }
    std::int64_t Seek(std::int64_t, platform::TSeekOrigin) override { return size_; }
    std::int64_t Size() override { return size_; }

private:
    std::int64_t size_ = 0;
};

std::uint32_t OurInflate(const std::string& aCompressed) {
    ViewStream source(aCompressed);
    DiscardStream dest;
    return codecs::Inflate(source, dest, nullptr);
}

std::uint32_t ZlibInflate(const std::string& aCompressed) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(aCompressed.data()));
    z.avail_in = static_cast<uInt>(aCompressed.size());
    std::vector<Bytef> chunk(1 << 16);
    uLong crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = chunk.data();
        z.avail_out = static_cast<uInt>(chunk.size());
        rc = inflate(&z, Z_NO_FLUSH);
        crc = crc32(crc, chunk.data(), static_cast<uInt>(chunk.size() - z.avail_out));
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END)
        std::fprintf(stderr, "zlib inflate failed\n");
    return static_cast<std::uint32_t>(crc);
}

#ifdef KT_HAVE_LIBDEFLATE
std::uint32_t LibdeflateInflate(const std::string& aCompressed, std::size_t aSize) {
    static std::vector<char> out;
    out.resize(aSize);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t produced = 0;
    if (libdeflate_deflate_decompress(d, aCompressed.data(), aCompressed.size(), out.data(), out.size(),
                                      &produced) != LIBDEFLATE_SUCCESS)
        std::fprintf(stderr, "libdeflate failed\n");
    libdeflate_free_decompressor(d);
    return libdeflate_crc32(0, out.data(), produced);
}
#endif

double Median(std::vector<double> aValues) {
    std::sort(aValues.begin(), aValues.end());
    const std::size_t n = aValues.size();
    return n % 2 ? aValues[n / 2] : (aValues[n / 2 - 1] + aValues[n / 2]) / 2;
}

// The processor time of this thread: on a machine shared with other work
// it shows the decoder's own cost, where wall-clock time also counts the
// time other programs had the processor.
double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

struct Decoder {
    const char* name;
    std::function<std::uint32_t()> decode;
    std::vector<double> cpuSeconds;
    std::vector<double> wallSeconds;
};

// Runs every decoder once per round, so that all of them see the same
// machine load, and keeps each one's times.
void Measure(std::vector<Decoder>& aDecoders, int aRuns, std::uint32_t aExpectedCrc) {
    for (int i = 0; i < aRuns; ++i) {
        for (Decoder& d : aDecoders) {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = ThreadSeconds();
            const std::uint32_t crc = d.decode();
            d.cpuSeconds.push_back(ThreadSeconds() - cpuStart);
            d.wallSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            if (crc != aExpectedCrc) {
                std::fprintf(stderr, "%s: wrong CRC %08x, expected %08x\n", d.name, crc, aExpectedCrc);
                std::exit(1);
            }
        }
    }
}

void Report(const char* aName, const std::string& aCorpus, int aRuns) {
    const std::string compressed = Compress(aCorpus);
    const std::uint32_t crc = codecs::Crc32(aCorpus.data(), aCorpus.size());
    std::printf("%s: %zu bytes, compressed %zu bytes (%.1f %%), median of %d runs, output incl. CRC-32:\n", aName,
                aCorpus.size(), compressed.size(), 100.0 * double(compressed.size()) / double(aCorpus.size()), aRuns);

    std::vector<Decoder> decoders = {
        {"zlib inflate", [&] { return ZlibInflate(compressed); }, {}, {}},
        {"Inflate (ours)", [&] { return OurInflate(compressed); }, {}, {}},
#ifdef KT_HAVE_LIBDEFLATE
        {"libdeflate", [&] { return LibdeflateInflate(compressed, aCorpus.size()); }, {}, {}},
#endif
    };
    Measure(decoders, aRuns, crc);
    std::vector<double> cpu;
    std::vector<double> wall;
    std::printf("  %-22s %12s %12s\n", "", "MB/s of CPU", "MB/s wall");
    for (Decoder& d : decoders) {
        cpu.push_back(double(aCorpus.size()) / 1e6 / Median(d.cpuSeconds));
        wall.push_back(double(aCorpus.size()) / 1e6 / Median(d.wallSeconds));
        std::printf("  %-22s %12.1f %12.1f\n", d.name, cpu.back(), wall.back());
    }
    std::printf("  ratio ours/zlib: %.2f (wall %.2f)", cpu[1] / cpu[0], wall[1] / wall[0]);
    if (cpu.size() > 2)
        std::printf("   ours/libdeflate: %.2f (wall %.2f)", cpu[1] / cpu[2], wall[1] / wall[2]);
    else
        std::printf("   (libdeflate not available)");
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    Report("mixed corpus", MakeCorpus(megabytes * 1000 * 1000), runs);
    for (int i = 3; i < argc; ++i)
        Report(argv[i], ReadTree(argv[i]), runs);
    return 0;
}

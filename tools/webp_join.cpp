// Joins animated WebP files of the same canvas into one animation, frames in the order given.
// The demo encodes its waterfall in several parts at once (img2webp uses one processor) and
// joins them here. Each part's first frame covers the whole canvas, so it shows the same after
// another part's last frame as at the start of its own part.
//
//   webp_join OUT PART...
//
// The first part gives the header (VP8X, ANIM and whatever else precedes its frames); the
// frames (ANMF chunks) of every part follow in turn. Status 0, or 1 with a line on standard
// error when a part is not an animated WebP or its canvas differs from the first one's.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

uint32_t le32(const std::string &s, size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

void put32(std::string &s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}

struct Chunk {
    std::string tag;
    std::string whole; // header, payload and padding, as in the file
};

// The chunks after "RIFF size WEBP"; false when the file is not a complete WebP.
bool read_chunks(const std::string &path, std::vector<Chunk> &out) {
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.eof() && !in.good()) return false;
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WEBP") != 0) return false;
    const size_t end = 8 + static_cast<size_t>(le32(s, 4));
    if (end > s.size()) return false;
    for (size_t at = 12; at < end;) {
        if (at + 8 > end) return false;
        const size_t size = le32(s, at + 4);
        const size_t whole = 8 + size + (size & 1);
        if (whole > end - at) return false;
        out.push_back(Chunk{s.substr(at, 4), s.substr(at, whole)});
        at += whole;
    }
    return true;
}

// Canvas width and height minus one, as VP8X holds them (bytes 4..9 of its payload).
std::string canvas(const std::vector<Chunk> &chunks) {
    if (chunks.empty() || chunks[0].tag != "VP8X" || chunks[0].whole.size() < 18) return "";
    return chunks[0].whole.substr(12, 6);
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: webp_join OUT PART...\n");
        return 64;
    }
    std::string joined = "RIFF0000WEBP";
    std::string first_canvas;
    for (int i = 2; i < argc; ++i) {
        std::vector<Chunk> chunks;
        const bool ok = read_chunks(argv[i], chunks);
        const std::string size = ok ? canvas(chunks) : "";
        if (size.empty()) {
            std::fprintf(stderr, "webp_join: %s is not an animated WebP\n", argv[i]);
            return 1;
        }
        if (i == 2) first_canvas = size;
        if (size != first_canvas) {
            std::fprintf(stderr, "webp_join: %s has another canvas than %s\n", argv[i], argv[2]);
            return 1;
        }
        for (const Chunk &c : chunks)
            if (i == 2 || c.tag == "ANMF") joined += c.whole;
    }
    put32(joined, 4, static_cast<uint32_t>(joined.size() - 8));
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << joined;
    out.close();
    if (!out) {
        std::fprintf(stderr, "webp_join: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}

// Writes the automation fuzzer's seed inputs into the folder given: each
// golden state and sidechain, with sweeps over the parameters in odd blocks,
// single-sample blocks and bursts of NaN or infinity in the key.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace
{
void put16 (std::vector<std::uint8_t>& bytes, unsigned value)
{
    // Low byte first: 0x1234 is stored as 0x34, 0x12. The casts make the narrowing explicit, and
    // bits above the sixteenth are dropped.
    bytes.push_back (static_cast<std::uint8_t> (value & 0xff));
    bytes.push_back (static_cast<std::uint8_t> ((value >> 8) & 0xff));
}

// The bytes follow the order in which the automation fuzzer consumes them: sidechain and golden
// state once, then per block the changes, length, pattern and two samples a channel.
std::vector<std::uint8_t> seed (unsigned sidechain, unsigned golden, unsigned blockSize, unsigned firstParameter,
    unsigned keySample)
{
    std::vector<std::uint8_t> bytes{static_cast<std::uint8_t> (sidechain), static_cast<std::uint8_t> (golden)};

    for (unsigned block = 0; block < 16; ++block)
    {
        bytes.push_back (3); // changes
        for (unsigned c = 0; c < 3; ++c)
        {
            bytes.push_back (static_cast<std::uint8_t> (firstParameter + block * 3 + c));
            put16 (bytes, (block * 7919u + c * 104729u) & 0xffff);
        }
        // The fuzzer adds 1 to the word modulo 512, so 127 gives blocks of 127, 128 and so on to
        // 142, and 1 gives 1 to 16.
        put16 (bytes, (blockSize + block) - 1);
        bytes.push_back (static_cast<std::uint8_t> (block));
        for (unsigned ch = 0; ch < 4; ++ch)
        {
            // Blocks 4 and 13 carry the special key code, read as NaN for 255 and infinity for
            // 254; otherwise the codes are 100, 120, 140 and 160.
            bytes.push_back (static_cast<std::uint8_t> (ch >= 2 && block % 9 == 4 ? keySample : 100 + ch * 20));
            bytes.push_back (static_cast<std::uint8_t> (60 + block));
        }
    }
    return bytes;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
        return 2;

    const std::string folder = argv[1];
    int index = 0;
    for (unsigned golden = 0; golden < 2; ++golden)
        for (unsigned sidechain = 0; sidechain < 3; ++sidechain)
        {
            const auto bytes = seed (sidechain, golden, golden == 0 ? 127 : 1, static_cast<unsigned> (index * 5),
                sidechain == 0 ? 255 : 254);
            std::ofstream out (folder + "/seed-" + std::to_string (index++), std::ios::binary);
            out.write (reinterpret_cast<const char*> (bytes.data()), static_cast<std::streamsize> (bytes.size()));
        }
    return 0;
}

// A tiny SM83 assembler for cartridges built with RomBuilder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

// Just enough of an assembler for small cartridges: bytes, labels, JR targets
// and 16-bit label operands (JP, CALL, LD rr,nn). The origin is the CPU
// address of the first byte, so 16-bit operands name real addresses.
class Code {
public:
    explicit Code(uint16_t origin = 0) : origin_(origin) {}

    Code& op(std::initializer_list<uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    Code& op(const std::vector<uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    // The CPU address of the next byte.
    uint32_t here() const { return origin_ + static_cast<uint32_t>(bytes_.size()); }
    Code& repeat(uint8_t byte, size_t count) {
        bytes_.insert(bytes_.end(), count, byte);
        return *this;
    }
    Code& label(const char* name) {
        for (const Label& l : labels_)
            if (l.name == name) throw std::invalid_argument(std::string("label defined twice: ") + name);
        labels_.push_back({name, bytes_.size()});
        return *this;
    }
    // JR with the given opcode (0x18, 0x20 NZ, 0x28 Z, 0x38 C) to a label.
    Code& jr(uint8_t opcode, const char* target) {
        fixups_.push_back({target, bytes_.size() + 1, false});
        return op({opcode, 0x00});
    }
    // An instruction whose operand is a label's address: 0xC3 JP, 0xCD CALL,
    // 0xC2/0xCA/0xD2/0xDA JP cc, 0x01/0x11/0x21 LD rr,nn.
    Code& abs(uint8_t opcode, const char* target) {
        fixups_.push_back({target, bytes_.size() + 1, true});
        return op({opcode, 0x00, 0x00});
    }
    // Throws std::invalid_argument for a missing label or a JR out of reach.
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = bytes_;
        for (const Fixup& f : fixups_) {
            const size_t at = find(f.target);
            if (f.absolute) {
                const size_t address = origin_ + at;
                if (address > 0xFFFF) throw std::invalid_argument("label " + f.target + " is past 0xFFFF");
                out[f.at] = static_cast<uint8_t>(address);
                out[f.at + 1] = static_cast<uint8_t>(address >> 8);
                continue;
            }
            const int offset = static_cast<int>(at) - static_cast<int>(f.at + 1);
            if (offset < -128 || offset > 127) throw std::invalid_argument("JR to " + f.target + " is out of reach");
            out[f.at] = static_cast<uint8_t>(offset);
        }
        return out;
    }

private:
    struct Label {
        std::string name;
        size_t at;
    };
    struct Fixup {
        std::string target;
        size_t at;
        bool absolute;
    };
    size_t find(const std::string& name) const {
        for (const Label& l : labels_)
            if (l.name == name) return l.at;
        throw std::invalid_argument("no label " + name);
    }
    uint16_t origin_;
    std::vector<uint8_t> bytes_;
    std::vector<Label> labels_;
    std::vector<Fixup> fixups_;
};

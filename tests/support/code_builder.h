// A tiny SM83 assembler for fixture ROMs built with RomBuilder.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Just enough of an assembler for test fixtures: bytes, labels and JR targets.
class Code {
public:
    Code& op(std::initializer_list<uint8_t> bytes) {
        bytes_.insert(bytes_.end(), bytes);
        return *this;
    }
    Code& op(const std::vector<uint8_t>& bytes) {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Code& repeat(uint8_t byte, size_t count) {
        bytes_.insert(bytes_.end(), count, byte);
        return *this;
    }
    Code& label(const char* name) {
        labels_.push_back({name, bytes_.size()});
        return *this;
    }
    // JR with the given opcode (0x18, 0x20 NZ, 0x28 Z, 0x38 C) to a label.
    Code& jr(uint8_t opcode, const char* target) {
        fixups_.push_back({target, bytes_.size() + 1});
        return op({opcode, 0x00});
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out = bytes_;
        for (const Fixup& f : fixups_) {
            const size_t at = find(f.target);
            out[f.at] = static_cast<uint8_t>(static_cast<int>(at) - static_cast<int>(f.at + 1));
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
    };
    size_t find(const std::string& name) const {
        for (const Label& l : labels_)
            if (l.name == name) return l.at;
        ADD_FAILURE() << "no label " << name;
        return 0;
    }
    std::vector<uint8_t> bytes_;
    std::vector<Label> labels_;
    std::vector<Fixup> fixups_;
};

// A g129-class controller ("gbe-g129") at the target board's address, opened through the device layer as
// the tools open an adapter: HwaInitializeAdapter reaches module 0, which initialises it against the model.
#pragma once
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gbe/gbe_g129_model.h"
#include "hwastatus.h"
#include "kelto_fixture.h"

namespace g129test {

class G129AdapterTest : public keltotest::KeltoTest {
  protected:
    // Loads the controller with extra model keys (a g129 with a 2 MB flash unless they say otherwise).
    void BootG129(const std::string& keys = "") {
        Stop();
        dir_ = kestrup_test::ScratchDir("kestrup-g129").string();
        const std::string text = "[machine]\nname = \"g129\"\n\n[[pci]]\naddress = \"0000:00:1f.6\"\n"
                                 "model = \"gbe-g129\"\n"
                                 "bar0 = { kind = \"mem32\", size = \"128K\", base = 0xF7C00000 }\n"
                                 "bar2 = { kind = \"io\", size = 32, base = 0xE000 }\n" +
                                 keys + "\n";
        Connect(text);
    }

    static hwasim::gbe::GbeG129Model& Model() {
        return dynamic_cast<hwasim::gbe::GbeG129Model&>(*Machine().model(keltotest::kBdf));
    }

    // Register writes the driver saw at `offset` since the last trace clear, in order.
    static std::vector<u32> RegisterWritesTo(u32 offset) {
        std::vector<u32> values;
        char prefix[48];
        std::snprintf(prefix, sizeof prefix, "(phys 0x%llX) w4 <- 0x",
                      static_cast<unsigned long long>(keltotest::kBar0 + offset));
        for (const auto& e : hwahost::sim::Trace()) {
            const std::size_t at = e.summary.find(prefix);
            if (e.summary.rfind("memory write", 0) == 0 && at != std::string::npos) {
                values.push_back(
                    static_cast<u32>(std::stoul(e.summary.substr(at + std::strlen(prefix)), nullptr, 16)));
            }
        }
        return values;
    }
};

} // namespace g129test

// A g129-class controller ("gbe-g129") at the target board's address, opened through the device layer as
// the tools open an adapter: HwaInitializeAdapter reaches module 0, which initialises it against the model.
#pragma once
#include <string>
#include <vector>

#include "gbe/gbe_g129_model.h"
#include "hwastatus.h"
#include "kelto_fixture.h"

namespace g129test {

class G129AdapterTest : public keltotest::KeltoTest {
  protected:
    // Loads the controller with extra model keys (a g129 with a 2 MB flash unless they say otherwise).
    void BootG129(const std::string& keys = "") { Connect("g129", TargetPort("gbe-g129", keys)); }

    static hwasim::gbe::GbeG129Model& Model() {
        return dynamic_cast<hwasim::gbe::GbeG129Model&>(*Machine().model(keltotest::kBdf));
    }
};

} // namespace g129test

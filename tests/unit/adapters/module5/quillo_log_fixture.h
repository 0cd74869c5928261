// An opened 40-gigabit adapter whose debug lines are kept from the open on, so that a test can look for
// several lines one step printed (the session hands each line out once).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "device_i.h"
#include "hwadebug.h"
#include "module5/shared/quillo_devids.h"
#include "quillo_open_fixture.h"

namespace quillotest {

class QuilloLoggedAdapterTest : public QuilloOpenAdapterTest {
  protected:
    explicit QuilloLoggedAdapterTest(HWA_DEBUG_MASK messages) : QuilloOpenAdapterTest(messages) {}

    void Open(const std::string& keys = "", std::optional<std::vector<u8>> nvm = {},
              u16 device = QUILLO_DEV_ID_NVM_CONFIG_A, u32 flags = kToolFlags) {
        QuilloOpenAdapterTest::Open(keys, std::move(nvm), device, flags);
        log_.clear();
    }
    // Forgets the lines so far.
    void Forget() {
        (void)Messages();
        log_.clear();
    }
    // Lines since the open (or the last Forget) that contain `text`.
    unsigned Count(const std::string& text) {
        const std::vector<std::string> lines = Messages();
        log_.insert(log_.end(), lines.begin(), lines.end());
        return (unsigned)std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    }
    bool Said(const std::string& text) { return Count(text) != 0; }

  private:
    std::vector<std::string> log_;
};

} // namespace quillotest

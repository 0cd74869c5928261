// A frame buffer a DMA engine keeps from one received frame to the next, so that receiving a frame
// allocates nothing once the buffer has grown to the largest frame. A frame received while the buffer is
// in use (a device's DMA reaching another device's window, which then receives) takes a buffer of its
// own, so that the outer frame is never overwritten.
#pragma once
#include <cstdint>
#include <vector>

namespace hwasim::common {

class FrameBuffer {
  public:
    // The buffer for one frame, for as long as the Use lives.
    class Use {
      public:
        explicit Use(FrameBuffer& owner) : owner_(owner), nested_(owner.inUse_) { owner_.inUse_ = true; }
        ~Use() { owner_.inUse_ = nested_; }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        // Empty, with the capacity of the frames before it.
        std::vector<std::uint8_t>& bytes() {
            std::vector<std::uint8_t>& b = nested_ ? own_ : owner_.bytes_;
            b.clear();
            return b;
        }

      private:
        FrameBuffer& owner_;
        bool nested_;
        std::vector<std::uint8_t> own_;
    };

  private:
    std::vector<std::uint8_t> bytes_;
    bool inUse_ = false;
};

} // namespace hwasim::common

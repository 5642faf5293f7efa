#pragma once

namespace vemora {

// What became of one value handed to a stream or queue; enqueueing never waits.
enum class EnqueueResult {
  enqueued,
  dropped,     // the buffer is full: the value is discarded and the buffered ones stay
  terminated,  // the stream or queue has been finished: the value is discarded
};

}  // namespace vemora

// Which reader's frames the calling thread is delivering. The frame path
// marks its streaming thread while it handles a frame, so that a call the
// host's callback makes into the library knows the thread it runs on.
#pragma once

namespace ftreader {

// Marks the calling thread as delivering the frames of `reader` (an identity
// of the reader, nothing is read through it) for the life of the scope.
class DeliveryScope {
public:
    explicit DeliveryScope(const void* reader);
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

private:
    const void* previous_;
};

// The reader whose frames the calling thread delivers; null on a host thread.
const void* deliveringReader();

}  // namespace ftreader

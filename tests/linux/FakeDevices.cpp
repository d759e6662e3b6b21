/*
 * Plays video nodes, their USB folders in sysfs and the system calls on them, all in memory and
 * one temporary folder. FakeSystem maps descriptors to a FakeNode or to an event counter; open,
 * close, flock, read and write pass anything else to RealSystemCalls. A capture runs as on V4L2:
 * set the format, request buffers, map and queue them, stream on, then poll and dequeue. One mutex
 * in FakeSystem guards the state of all nodes, and changes that may end a wait signal changed_, on
 * which poll and flock sleep.
 */
#include "FakeDevices.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/VendorPropertyRequest.h"

namespace ftreader::linux_test {

namespace fs = std::filesystem;

namespace {

// Used for the line length: 640 pixels give 1920 bytes in BGR24 and 1280 in YUYV. Formats not
// named here count as two bytes.
std::uint32_t packedBytesPerPixel(std::uint32_t fourcc) {
    switch (fourcc) {
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
        return 3;
    case V4L2_PIX_FMT_YUYV:
        return 2;
    default:
        return 2;
    }
}

// Creates the missing folders and replaces the old content, so an attribute can be written again
// later.
void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Buffer sizes are rounded up to this, as mappings come in whole pages.
constexpr std::size_t kPage = 4096;

}  // namespace

// ---- FakeNode ----

void FakeNode::setFrameSource(FrameSource source) {
    {
        // Held for the change only, because notify() takes the same mutex.
        std::lock_guard lock(system_.mutex_);
        source_ = std::move(source);
    }
    system_.notify();
}

void FakeNode::setFixedFrame(std::vector<std::uint8_t> bytes) {
    {
        std::lock_guard lock(system_.mutex_);
        fixedFrame_ = std::move(bytes);
        source_ = [](DeviceFrame&) { return false; };  // not called while a fixed frame is set
    }
    system_.notify();
}

void FakeNode::unplug() {
    {
        std::lock_guard lock(system_.mutex_);
        // From now on open, ioctl and mmap fail with ENODEV and poll reports POLLERR and POLLHUP.
        unplugged_ = true;
    }
    system_.notify();
}

void FakeNode::unplugAfterFrames(std::uint64_t frames) {
    std::lock_guard lock(system_.mutex_);
    // Compared with all frames dequeued so far, not counted from this call. With 3, the third
    // frame is still delivered and the next request gets ENODEV; 0 turns this off.
    unplugAfter_ = frames;
}

std::uint64_t FakeNode::framesDequeued() const {
    std::lock_guard lock(system_.mutex_);
    return dequeued_;
}
std::vector<QueryRecord> FakeNode::queries() const {
    // Returns a copy made under the lock, so a test can look at it while a capture thread goes on.
    std::lock_guard lock(system_.mutex_);
    return queries_;
}
std::vector<std::pair<std::uint32_t, std::int32_t>> FakeNode::controlWrites() const {
    std::lock_guard lock(system_.mutex_);
    return controlWrites_;
}
bool FakeNode::streaming() const {
    std::lock_guard lock(system_.mutex_);
    return streaming_;
}
std::size_t FakeNode::mappedBuffers() const {
    std::lock_guard lock(system_.mutex_);
    return mapped_;
}
std::uint32_t FakeNode::allocatedBuffers() const {
    std::lock_guard lock(system_.mutex_);
    return static_cast<std::uint32_t>(buffers_.size());
}
v4l2_pix_format FakeNode::format() const {
    std::lock_guard lock(system_.mutex_);
    return format_;
}

// Counts requests as they arrive, even those refused afterwards. Interrupted calls and calls on an
// unplugged node are not counted.
std::uint32_t FakeNode::changingCalls() const {
    std::lock_guard lock(system_.mutex_);
    return changingCalls_;
}

// Counts granted locks; a descriptor that locks again while holding the lock counts once more.
std::uint32_t FakeNode::locksTaken() const {
    std::lock_guard lock(system_.mutex_);
    return locksTaken_;
}

bool FakeNode::locked() const {
    std::lock_guard lock(system_.mutex_);
    return lockHolder_ != -1;
}

// Takes no lock, as poll calls it with the mutex held. It does not ask the source for a frame, so
// VIDIOC_DQBUF may still answer EAGAIN after poll said POLLIN.
bool FakeNode::readable() const { return streaming_ && !queue_.empty() && source_ != nullptr; }

// Answers an extension unit query with 0 or an errno value, which FakeSystem::ioctl turns into -1
// and errno.
int FakeNode::handleQuery(void* argument) {
    auto* q = static_cast<uvc_xu_control_query*>(argument);
    // Recorded before any check, so refused queries show up as well. FakeSystem::ioctl fills in
    // underLock afterwards.
    queries_.push_back({q->unit, q->selector, q->query, q->size});
    if (!config_.firmware || q->unit != config_.unitId || q->selector != kRegisterProperty) return ENOENT;
    switch (q->query) {
    case UVC_GET_LEN:
        if (q->size != 2) return EINVAL;
        // Low byte first: a length of 48 is sent as 0x30, 0x00.
        q->data[0] = static_cast<std::uint8_t>(config_.controlLength & 0xFF);
        q->data[1] = static_cast<std::uint8_t>(config_.controlLength >> 8);
        return 0;
    case UVC_GET_INFO:
        if (q->size != 1) return EINVAL;
        q->data[0] = config_.controlInfo;
        return 0;
    case UVC_SET_CUR:
    case UVC_GET_CUR: {
        const bool set = q->query == UVC_SET_CUR;
        if (q->size != config_.controlLength) return EINVAL;
        // Bit 1 of the info byte permits setting and bit 0 permits reading.
        if ((config_.controlInfo & (set ? 0x02 : 0x01)) == 0) return EINVAL;
        // Reached when the size equals controlLength but that length is not 48: a node set up with
        // 72 accepts the size above and stalls here.
        if (q->size != 48) return EPIPE;  // the firmware takes the 48-byte payload only
        // Rebuilds the full request for the firmware model: property set in bytes 0 to 15,
        // selector at 16, type at 20 and the payload in bytes 24 to 71.
        std::uint8_t request[72] = {};
        std::memcpy(request, kVendorPropertySet.data(), 16);
        request[16] = q->selector;
        request[20] = static_cast<std::uint8_t>(set ? kPropertyTypeSet : kPropertyTypeGet);
        if (set) std::memcpy(request + 24, q->data, 48);
        if (config_.firmware->handle(request, sizeof request) != 0) return EPIPE;  // the device stalls
        // For a read the firmware model puts its answer into the same request, so the payload is
        // copied back from there.
        if (!set) std::memcpy(q->data, request + 24, 48);
        return 0;
    }
    default:
        return EINVAL;
    }
}

// Runs with the system's mutex held and returns 0 or an errno value. Signals therefore go to
// changed_ directly, since notify() would lock the mutex again.
int FakeNode::ioctl(unsigned long request, void* argument) {
    ++ioctlCount_;
    // With interruptEvery 3, calls 3, 6 and 9 fail before doing anything, so the caller can simply
    // repeat them. poll advances the same count.
    if (config_.interruptEvery > 0 && ioctlCount_ % config_.interruptEvery == 0) return EINTR;
    if (unplugged_) return ENODEV;
    if (request == VIDIOC_S_FMT || request == VIDIOC_S_CTRL || request == VIDIOC_S_PARM || request == VIDIOC_REQBUFS ||
        request == VIDIOC_STREAMON || request == VIDIOC_S_EXT_CTRLS ||
        (request == UVCIOC_CTRL_QUERY && static_cast<uvc_xu_control_query*>(argument)->query == UVC_SET_CUR)) {
        ++changingCalls_;
    }
    switch (request) {
    case VIDIOC_QUERYCAP: {
        auto* caps = static_cast<v4l2_capability*>(argument);
        *caps = {};
        std::snprintf(reinterpret_cast<char*>(caps->driver), sizeof caps->driver, "uvcvideo");
        std::snprintf(reinterpret_cast<char*>(caps->card), sizeof caps->card, "%s", config_.card.c_str());
        std::snprintf(reinterpret_cast<char*>(caps->bus_info), sizeof caps->bus_info, "usb-0000:00:14.0-1");
        caps->device_caps = config_.deviceCaps;
        // The V4L2_CAP_DEVICE_CAPS bit tells the caller that device_caps is filled in for this
        // node.
        caps->capabilities = config_.deviceCaps | V4L2_CAP_DEVICE_CAPS;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(argument);
        // An index past the end gives EINVAL, which is how a V4L2 enumeration ends.
        if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= config_.formats.size()) return EINVAL;
        d->pixelformat = config_.formats[d->index];
        std::snprintf(reinterpret_cast<char*>(d->description), sizeof d->description, "format %u", d->index);
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(argument);
        // The same two sizes are listed for every format.
        if (s->index > 1) return EINVAL;
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete = s->index == 0 ? v4l2_frmsize_discrete{640, 480} : v4l2_frmsize_discrete{320, 240};
        return 0;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(argument);
        if (i->index > 0) return EINVAL;
        i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        // A frame lasts 1/30 second, which is 30 frames per second.
        i->discrete = {1, 30};
        return 0;
    }
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT: {
        // Only setting can be made to fail; trying a format still gets an answer.
        if (request == VIDIOC_S_FMT && config_.setFormatError != 0) return config_.setFormatError;
        auto* f = static_cast<v4l2_format*>(argument);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        // Allocated buffers were sized for the current format, so it stays fixed until they are
        // freed.
        if (request == VIDIOC_S_FMT && (streaming_ || !buffers_.empty())) return EBUSY;
        v4l2_pix_format& p = f->fmt.pix;
        // An unlisted format is replaced by the first one instead of refused, so the caller has to
        // read back what it got. At least one format must be configured here.
        if (std::find(config_.formats.begin(), config_.formats.end(), p.pixelformat) == config_.formats.end()) {
            p.pixelformat = config_.formats.front();
        }
        // Overrides the size asked for, to play a driver that settles on another one.
        if (config_.answeredSize) {
            p.width = config_.answeredSize->first;
            p.height = config_.answeredSize->second;
        }
        p.field = V4L2_FIELD_NONE;
        // 640 x 480 in BGR24 without extra bytes gives 1920 per line and 921600 for the image.
        p.bytesperline = p.width * packedBytesPerPixel(p.pixelformat) + config_.extraBytesPerLine;
        p.sizeimage = p.bytesperline * p.height;
        // Trying a format returns the adjusted values but leaves the node's format alone.
        if (request == VIDIOC_S_FMT) format_ = p;
        return 0;
    }
    case VIDIOC_G_FMT: {
        auto* f = static_cast<v4l2_format*>(argument);
        if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
        f->fmt.pix = format_;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(argument);
        if (r->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || r->memory != V4L2_MEMORY_MMAP) return EINVAL;
        if (streaming_) return EBUSY;
        // A count of 0 frees the buffers. They must be unmapped first, because a mapping is a
        // pointer into their storage.
        if (r->count == 0) {
            if (mapped_ > 0) return EBUSY;  // freeing while mapped
            buffers_.clear();
            queued_.clear();
            queue_.clear();
            return 0;
        }
        if (!buffers_.empty()) return EBUSY;
        // May grant fewer than asked; the caller learns the number from count.
        r->count = std::min(r->count, config_.buffersGranted);
        // 320 x 240 in BGR24 needs 230400 bytes, or 56.25 pages, and gets 57 pages: 233472 bytes.
        const std::size_t size = (format_.sizeimage + kPage - 1) / kPage * kPage;
        buffers_.assign(r->count, std::vector<std::uint8_t>(size, 0));
        queued_.assign(r->count, false);
        queue_.reserve(r->count);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (b->index >= buffers_.size()) return EINVAL;
        b->length = static_cast<std::uint32_t>(buffers_[b->index].size());
        // Buffers lie one after another in a pretend address range. With 921600 bytes each, buffer
        // 2 has offset 1843200, and mmap divides to find the index again.
        b->m.offset = static_cast<std::uint32_t>(b->index * buffers_[b->index].size());
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        // A buffer already in the queue may not be queued twice, as one frame would then overwrite
        // another.
        if (b->index >= buffers_.size() || queued_[b->index]) return EINVAL;
        queued_[b->index] = true;
        queue_.push_back(b->index);
        // A poll may be waiting for a free buffer.
        system_.changed_.notify_all();
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(argument);
        if (!streaming_) return EINVAL;
        if (queue_.empty() || !source_) return EAGAIN;
        // Only looked at here. If the source has no frame yet, the buffer keeps its place at the
        // head of the queue for the next try.
        const std::uint32_t index = queue_.front();
        std::vector<std::uint8_t>& buffer = buffers_[index];
        if (!fixedFrame_.empty()) {
            std::memcpy(buffer.data(), fixedFrame_.data(), std::min(buffer.size(), fixedFrame_.size()));
            // Reported as a full image even if the fixed frame is shorter; the rest of the buffer
            // then keeps what it held.
            b->bytesused = format_.sizeimage;
            b->flags = 0;
        } else {
            DeviceFrame frame;
            if (!source_(frame)) return EAGAIN;
            std::memcpy(buffer.data(), frame.bytes.data(), std::min(buffer.size(), frame.bytes.size()));
            // A source can state its own byte count, for instance to play a frame that was cut
            // short; otherwise the full image size is reported.
            b->bytesused = frame.bytesUsed.value_or(format_.sizeimage);
            b->flags = frame.errorFlag ? V4L2_BUF_FLAG_ERROR : 0;
        }
        // The buffer now belongs to the caller and gets no new frame until it is queued again.
        queue_.erase(queue_.begin());
        queued_[index] = false;
        b->index = index;
        b->sequence = static_cast<std::uint32_t>(sequence_++);
        ++dequeued_;
        // Set after the frame is filled in, so this call still succeeds.
        if (unplugAfter_ != 0 && dequeued_ >= unplugAfter_) unplugged_ = true;
        return 0;
    }
    case VIDIOC_STREAMON:
        if (config_.streamOnError != 0) return config_.streamOnError;
        // Buffers must exist, but none has to be queued yet; poll reports nothing to read until
        // one is.
        if (buffers_.empty()) return EINVAL;
        streaming_ = true;
        system_.changed_.notify_all();
        return 0;
    case VIDIOC_STREAMOFF:
        streaming_ = false;
        // Stopping hands all queued buffers back to the caller. They stay allocated and must be
        // queued again before the next start.
        std::fill(queued_.begin(), queued_.end(), false);
        queue_.clear();
        return 0;
    case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(argument);
        auto it = config_.controls.end();
        if ((q->id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0) {
            // Finds the first id above the given one, so a caller starts with the flag alone and
            // adds it to each id it receives. After the last control the search hits the end and
            // EINVAL stops the walk.
            it = config_.controls.upper_bound(q->id & ~(V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND));
        } else {
            it = config_.controls.find(q->id);
        }
        if (it == config_.controls.end()) return EINVAL;
        const FakeControl& c = it->second;
        *q = {};
        // The id found, without the flag, from which the caller continues.
        q->id = it->first;
        q->type = V4L2_CTRL_TYPE_INTEGER;
        std::snprintf(reinterpret_cast<char*>(q->name), sizeof q->name, "control %x", it->first);
        q->minimum = c.minimum;
        q->maximum = c.maximum;
        q->step = c.step;
        q->default_value = c.defaultValue;
        q->flags = c.flags;
        return 0;
    }
    case VIDIOC_G_CTRL: {
        auto* c = static_cast<v4l2_control*>(argument);
        const auto it = config_.controls.find(c->id);
        if (it == config_.controls.end()) return EINVAL;
        c->value = it->second.value;
        return 0;
    }
    case VIDIOC_S_CTRL: {
        auto* c = static_cast<v4l2_control*>(argument);
        const auto it = config_.controls.find(c->id);
        if (it == config_.controls.end()) return EINVAL;
        // Values out of range are refused, not clamped, so the backend has to clamp before it
        // writes. Step and flags are not checked; a wrong write of that kind shows up in
        // controlWrites.
        if (c->value < it->second.minimum || c->value > it->second.maximum) return ERANGE;
        it->second.value = c->value;
        controlWrites_.emplace_back(c->id, c->value);
        return 0;
    }
    case UVCIOC_CTRL_QUERY:
        return handleQuery(argument);
    default:
        return ENOTTY;
    }
}

// ---- FakeSystem ----

FakeSystem::FakeSystem() {
    // mkdtemp writes the chosen name into this array, so it cannot be a constant.
    char pattern[] = "/tmp/ftreader-fake-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    root_ = made != nullptr ? fs::path(made) : fs::temp_directory_path() / "ftreader-fake";
    fs::create_directories(root_ / "sys/class/video4linux");
    sysfsRoot = (root_ / "sys").string();
    // Need not exist on disk: open() recognises the prefix and looks up the node by name.
    deviceRoot = "/fake-dev";
}

FakeSystem::~FakeSystem() {
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // must not leave a destructor.
    std::error_code error;
    fs::remove_all(root_, error);
}

// Lays out the device, interface and node folders as sysfs does, then registers the nodes. The
// reference stays good as more nodes are added, because the map holds pointers to them.
FakeNode& FakeSystem::addUsbCamera(const std::string& nodeName, const UsbDevice& usb, FakeNodeConfig config) {
    // Port "1-4" splits into bus 1 and device path 4.
    const std::size_t dash = usb.busPort.find('-');
    const std::string bus = usb.busPort.substr(0, dash);
    const fs::path device = root_ / "sys/devices/pci0000:00/usb" / bus / usb.busPort;
    auto attribute = [&](const std::string& name, const std::string& value) { writeFile(device / name, value); };
    attribute("idVendor", usb.vendorId + "\n");
    attribute("idProduct", usb.productId + "\n");
    if (usb.product) attribute("product", *usb.product + "\n");
    if (usb.serial) attribute("serial", *usb.serial + "\n");
    attribute("busnum", bus + "\n");
    attribute("devpath", usb.busPort.substr(dash + 1) + "\n");
    const auto descriptors = usb.descriptors.empty() ? readerDescriptors(config.unitId, usb.interfaceNumber) : usb.descriptors;
    attribute("descriptors", std::string(descriptors.begin(), descriptors.end()));

    char interfaceName[64];
    std::snprintf(interfaceName, sizeof interfaceName, "%s:1.%u", usb.busPort.c_str(), usb.interfaceNumber);
    const fs::path interface = device / interfaceName;
    char number[8];
    std::snprintf(number, sizeof number, "%02x\n", usb.interfaceNumber);
    writeFile(interface / "bInterfaceNumber", number);
    writeFile(interface / "uevent", "DEVTYPE=usb_interface\nDRIVER=uvcvideo\nINTERFACE=14/1/0\n");

    // The node's device link goes two levels up to the interface folder, and the entry under
    // sys/class links to the node's folder, so code can walk from a node name to its USB
    // attributes.
    auto addNode = [&](const std::string& name, const std::string& index, FakeNodeConfig nodeConfig) -> FakeNode& {
        const fs::path dir = interface / "video4linux" / name;
        writeFile(dir / "index", index + "\n");
        writeFile(dir / "name", nodeConfig.card + "\n");
        fs::create_directory_symlink("../..", dir / "device");
        fs::create_directory_symlink(fs::relative(dir, root_ / "sys/class/video4linux"),
                                     root_ / "sys/class/video4linux" / name);
        auto node = std::make_unique<FakeNode>(*this, std::move(nodeConfig));
        FakeNode& ref = *node;
        // Taken only for the map entry; the files above need no lock.
        std::lock_guard lock(mutex_);
        nodes_[name] = std::move(node);
        return ref;
    };
    // Filled before config is moved into the capture node below.
    FakeNodeConfig metadata;
    metadata.card = config.card;
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    metadata.openError = config.openError;
    FakeNode& capture = addNode(nodeName, "0", std::move(config));
    if (usb.withMetadataNode) {
        // The number starts at position 5, so video0 gets video1 as its metadata node. Names must
        // be "video" followed by a number.
        const std::string metaName = "video" + std::to_string(std::stoi(nodeName.substr(5)) + 1);
        addNode(metaName, "1", std::move(metadata));
    }
    {
        std::lock_guard lock(mutex_);
        capture.format_ = {};
    }
    // The driver's format before anyone sets one: 640 x 480 in the first format.
    v4l2_format initial{};
    initial.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    initial.fmt.pix.width = 640;
    initial.fmt.pix.height = 480;
    initial.fmt.pix.pixelformat = capture.config_.formats.empty() ? 0 : capture.config_.formats.front();
    if (!capture.config_.formats.empty()) {
        std::lock_guard lock(mutex_);
        // The test's settings for errors, interrupts and size are put aside, so that this first
        // call succeeds and gives 640 x 480. They are restored before the lock is released.
        const int saved = capture.config_.setFormatError;
        const int savedInterrupt = capture.config_.interruptEvery;
        capture.config_.setFormatError = 0;
        capture.config_.interruptEvery = 0;
        const auto answered = capture.config_.answeredSize;
        capture.config_.answeredSize.reset();
        capture.ioctl(VIDIOC_S_FMT, &initial);
        capture.config_.answeredSize = answered;
        capture.config_.setFormatError = saved;
        capture.config_.interruptEvery = savedInterrupt;
        // The set-up call must not show in the counts that tests check.
        capture.ioctlCount_ = 0;
        capture.changingCalls_ = 0;
    }
    return capture;
}

// A node without USB attributes above it, for code that has to tell USB cameras from others. Its
// format stays unset until someone sets one.
FakeNode& FakeSystem::addPlainNode(const std::string& nodeName, FakeNodeConfig config) {
    const fs::path dir = root_ / "sys/devices/platform/fake-camera/video4linux" / nodeName;
    writeFile(dir / "index", "0\n");
    fs::create_directory_symlink("../..", dir / "device");
    fs::create_directory_symlink(fs::relative(dir, root_ / "sys/class/video4linux"),
                                 root_ / "sys/class/video4linux" / nodeName);
    auto node = std::make_unique<FakeNode>(*this, std::move(config));
    FakeNode& ref = *node;
    std::lock_guard lock(mutex_);
    nodes_[nodeName] = std::move(node);
    return ref;
}

void FakeSystem::writeUsbAttribute(const std::string& nodeName, const std::string& attribute, const std::string& bytes) {
    const fs::path node = fs::canonical(root_ / "sys/class/video4linux" / nodeName);
    // The resolved path ends in device, interface, video4linux and node name, so three steps up
    // lead to the USB device folder. This fits nodes made by addUsbCamera.
    writeFile(node.parent_path().parent_path().parent_path() / attribute, bytes);
}

// Counts open nodes and event descriptors; real files passed on to the system are not included.
std::size_t FakeSystem::openDescriptors() const {
    std::lock_guard lock(mutex_);
    return descriptors_.size();
}

// Taking the lock means that a waiter is either asleep already or will see the change when it
// checks, so no wake-up is lost.
void FakeSystem::notify() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
}

int FakeSystem::open(const char* path, int flags) {
    const std::string p = path;
    const std::string prefix = deviceRoot + "/";
    // Paths outside the fake device folder, such as the sysfs files, are opened for real.
    if (p.rfind(prefix, 0) != 0) return RealSystemCalls::open(path, flags);
    std::lock_guard lock(mutex_);
    const auto it = nodes_.find(p.substr(prefix.size()));
    if (it == nodes_.end()) {
        errno = ENOENT;
        return -1;
    }
    if (it->second->config_.openError != 0) {
        errno = it->second->config_.openError;
        return -1;
    }
    if (it->second->unplugged_) {
        errno = ENODEV;
        return -1;
    }
    const int fd = nextFd_++;
    // A descriptor has either a node or, from eventfd(), a null node and a counter.
    descriptors_[fd] = {it->second.get(), 0};
    return fd;
}

int FakeSystem::close(int fd) {
    std::lock_guard lock(mutex_);
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) return RealSystemCalls::close(fd);
    // Closing gives up the lock only if this descriptor holds it. The signal below wakes those
    // waiting in flock and poll.
    if (it->second.node != nullptr && it->second.node->lockHolder_ == fd) it->second.node->lockHolder_ = -1;
    descriptors_.erase(it);
    changed_.notify_all();
    return 0;
}

// The mutex is held for the whole request, including a call to the frame source, so a source must
// not call FakeNode methods that lock.
int FakeSystem::ioctl(int fd, unsigned long request, void* argument) {
    std::lock_guard lock(mutex_);
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end() || it->second.node == nullptr) {
        errno = EBADF;
        return -1;
    }
    FakeNode& node = *it->second.node;
    const std::size_t queriesBefore = node.queries_.size();
    const int error = node.ioctl(request, argument);
    // A new entry means that this request was an extension unit query. It counts as under the lock
    // only if the same descriptor holds it.
    if (node.queries_.size() > queriesBefore) node.queries_.back().underLock = node.lockHolder_ == fd;
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int FakeSystem::flock(int fd, int operation) {
    std::unique_lock lock(mutex_);
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) return RealSystemCalls::flock(fd, operation);
    if (it->second.node == nullptr) {
        errno = EINVAL;
        return -1;
    }
    FakeNode& node = *it->second.node;
    if (operation == LOCK_UN) {
        if (node.lockHolder_ == fd) node.lockHolder_ = -1;
        changed_.notify_all();
        return 0;
    }
    // Blocking exclusive locks are the only kind played here; adding LOCK_NB gives EINVAL too.
    if (operation != LOCK_EX) {
        errno = EINVAL;
        return -1;
    }
    if (node.config_.lockError != 0) {
        errno = node.config_.lockError;
        return -1;
    }
    // Ends when the lock is free, is already held by this descriptor, or the descriptor was closed
    // by another thread.
    changed_.wait(lock, [&] { return node.lockHolder_ == -1 || node.lockHolder_ == fd || !descriptors_.count(fd); });
    // The wait released the mutex, so the entry found earlier may be gone and is looked up again.
    if (!descriptors_.count(fd)) {
        errno = EBADF;
        return -1;
    }
    node.lockHolder_ = fd;
    ++node.locksTaken_;
    return 0;
}

void* FakeSystem::mmap(std::size_t length, int, int, int fd, off_t offset) {
    std::lock_guard lock(mutex_);
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end() || it->second.node == nullptr) {
        errno = EBADF;
        return MAP_FAILED;
    }
    FakeNode& node = *it->second.node;
    if (node.buffers_.empty() || node.unplugged_) {
        errno = node.unplugged_ ? ENODEV : EINVAL;
        return MAP_FAILED;
    }
    const std::size_t size = node.buffers_.front().size();
    // Undoes the offset from VIDIOC_QUERYBUF. The checks below require the exact start and full
    // length of one buffer.
    const auto index = static_cast<std::size_t>(offset) / size;
    if (static_cast<std::size_t>(offset) % size != 0 || index >= node.buffers_.size() || length != size) {
        errno = EINVAL;
        return MAP_FAILED;
    }
    ++node.mapped_;
    // The caller gets the buffer's own storage, so a dequeued frame is visible there without a
    // copy.
    return node.buffers_[index].data();
}

int FakeSystem::munmap(void* address, std::size_t length) {
    std::lock_guard lock(mutex_);
    for (auto& [name, node] : nodes_) {
        for (auto& buffer : node->buffers_) {
            // Address and length must match a mapping exactly; unmapping part of a buffer is
            // refused.
            if (buffer.data() == address && buffer.size() == length && node->mapped_ > 0) {
                --node->mapped_;
                return 0;
            }
        }
    }
    errno = EINVAL;
    return -1;
}

int FakeSystem::poll(pollfd* fds, nfds_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    for (nfds_t i = 0; i < count; ++i) {
        const auto it = descriptors_.find(fds[i].fd);
        if (it != descriptors_.end() && it->second.node != nullptr) {
            FakeNode& node = *it->second.node;
            // Shares the count with ioctl, so interrupts fall on polls as well as requests.
            ++node.ioctlCount_;
            if (node.config_.interruptEvery > 0 && node.ioctlCount_ % node.config_.interruptEvery == 0) {
                errno = EINTR;
                return -1;
            }
        }
    }
    // A negative timeout waits without limit and never uses this deadline. With 0 the loop looks
    // once and returns.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = 0;
            // Looked up on each turn, since another thread may close the descriptor during the
            // wait; that then shows as POLLNVAL.
            const auto it = descriptors_.find(fds[i].fd);
            if (it == descriptors_.end()) {
                fds[i].revents = POLLNVAL;
            } else if (it->second.node == nullptr) {
                if (it->second.counter > 0) fds[i].revents = POLLIN;
            } else {
                FakeNode& node = *it->second.node;
                // Unplugging comes first, so it is reported even while frames are waiting. A node
                // that is not streaming gives POLLERR alone.
                if (node.unplugged_) fds[i].revents = POLLERR | POLLHUP;
                else if (!node.streaming_) fds[i].revents = POLLERR;
                else if (node.readable()) fds[i].revents = POLLIN;
            }
            if (fds[i].revents != 0) ++ready;
        }
        if (ready > 0) return ready;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return 0;
        // Frame sources may become ready on their own: look again now and then.
        changed_.wait_for(lock, std::chrono::milliseconds(5));
    }
}

// The flags are ignored: reading an empty counter gives EAGAIN and does not wait.
int FakeSystem::eventfd(unsigned int initial, int) {
    std::lock_guard lock(mutex_);
    const int fd = nextFd_++;
    descriptors_[fd] = {nullptr, initial};
    return fd;
}

ssize_t FakeSystem::read(int fd, void* buffer, std::size_t size) {
    std::unique_lock lock(mutex_);
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) {
        // Released first, because a real read may block and would stop all fake devices meanwhile.
        lock.unlock();
        return RealSystemCalls::read(fd, buffer, size);
    }
    if (it->second.node != nullptr || size < 8) {
        errno = EINVAL;
        return -1;
    }
    if (it->second.counter == 0) {
        errno = EAGAIN;
        return -1;
    }
    std::memcpy(buffer, &it->second.counter, 8);
    // Reading empties the counter, so two writes of 1 are read as a single 2.
    it->second.counter = 0;
    return 8;
}

ssize_t FakeSystem::write(int fd, const void* buffer, std::size_t size) {
    std::unique_lock lock(mutex_);
    const auto it = descriptors_.find(fd);
    if (it == descriptors_.end()) {
        lock.unlock();
        return RealSystemCalls::write(fd, buffer, size);
    }
    if (it->second.node != nullptr || size < 8) {
        errno = EINVAL;
        return -1;
    }
    std::uint64_t add = 0;
    std::memcpy(&add, buffer, 8);
    it->second.counter += add;
    // Wakes a poll that watches this counter, so that it need not sit out its 5 ms wait.
    changed_.notify_all();
    return 8;
}

// ---- descriptors and frames ----

std::vector<std::uint8_t> readerDescriptors(std::uint8_t unitId, std::uint8_t interfaceNumber) {
    std::vector<std::uint8_t> d = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0xC8, 0x0A, 0x1B, 0x30,
                                   0x00, 0x01, 0x01, 0x02, 0x00, 0x01};
    std::vector<std::uint8_t> c = {9, 0x02, 0, 0, 0x02, 0x01, 0x00, 0x80, 0xFA};
    const std::vector<std::uint8_t> iad = {8, 0x0B, interfaceNumber, 0x02, 0x0E, 0x03, 0x00, 0x00};
    const std::vector<std::uint8_t> vc = {9, 0x04, interfaceNumber, 0x00, 0x01, 0x0E, 0x01, 0x00, 0x00};
    std::vector<std::uint8_t> units;
    const std::vector<std::uint8_t> camera = {18, 0x24, 0x02, 0x01, 0x01, 0x02, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00};
    const std::vector<std::uint8_t> processing = {11, 0x24, 0x05, 0x02, 0x01, 0x00, 0x00, 0x02, 0x7F, 0x17, 0x00};
    // The first byte is the piece's length: 4 bytes here, 16 for the property set and 7 after it
    // make 27.
    std::vector<std::uint8_t> xu = {27, 0x24, 0x06, unitId};
    xu.insert(xu.end(), kVendorPropertySet.begin(), kVendorPropertySet.end());
    xu.insert(xu.end(), {0x01, 0x01, 0x02, 0x02, 0x00, 0x80, 0x00});
    const std::vector<std::uint8_t> output = {9, 0x24, 0x03, 0x05, 0x01, 0x01, 0x00, unitId, 0x00};
    // The cast gives all entries one pointer type; xu is not const, and the list could not be
    // deduced from mixed types.
    for (const std::vector<std::uint8_t>* piece : {&camera, &processing, static_cast<const std::vector<std::uint8_t>*>(&xu), &output}) {
        units.insert(units.end(), piece->begin(), piece->end());
    }
    // Computed once the units are complete: 18 + 11 + 27 + 9 is 65, and the 13-byte header makes
    // 78.
    const std::size_t vcTotal = 13 + units.size();
    const std::vector<std::uint8_t> header = {13, 0x24, 0x01, 0x00, 0x01, static_cast<std::uint8_t>(vcTotal & 0xFF),
                                        static_cast<std::uint8_t>(vcTotal >> 8), 0x00, 0x6C, 0xDC, 0x02, 0x01,
                                        static_cast<std::uint8_t>(interfaceNumber + 1)};
    const std::vector<std::uint8_t> endpoint = {7, 0x05, 0x81, 0x03, 0x10, 0x00, 0x06};
    const std::vector<std::uint8_t> csEndpoint = {5, 0x25, 0x03, 0x10, 0x00};
    const std::vector<std::uint8_t> vs = {9, 0x04, static_cast<std::uint8_t>(interfaceNumber + 1), 0x00, 0x00, 0x0E, 0x02, 0x00, 0x00};
    const std::vector<std::uint8_t> vsHeader = {14, 0x24, 0x01, 0x01, 0x00, 0x00, 0x82, 0x00, 0x05, 0x01, 0x00, 0x00, 0x01, 0x00};
    for (const std::vector<std::uint8_t>* piece : {&iad, &vc, &header, static_cast<const std::vector<std::uint8_t>*>(&units), &endpoint, &csEndpoint, &vs, &vsHeader}) {
        c.insert(c.end(), piece->begin(), piece->end());
    }
    // The total is known only after all pieces are appended. It is 139 here, stored low byte first
    // as 0x8B, 0x00.
    c[2] = static_cast<std::uint8_t>(c.size() & 0xFF);
    c[3] = static_cast<std::uint8_t>(c.size() >> 8);
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

// Turns a tightly packed bottom-up BGR image into the layout a node delivers. bytesPerLine must be
// at least three times the width; bytes beyond the pixels stay 0.
std::vector<std::uint8_t> topDownFromBottomUpBgr(const std::uint8_t* frame, std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t fourcc, std::uint32_t bytesPerLine) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bytesPerLine) * height, 0);
    for (std::uint32_t row = 0; row < height; ++row) {
        // With 480 rows, output row 0 is taken from input row 479.
        const std::uint8_t* in = frame + static_cast<std::size_t>(height - 1 - row) * width * 3;
        std::uint8_t* o = out.data() + static_cast<std::size_t>(row) * bytesPerLine;
        for (std::uint32_t x = 0; x < width; ++x) {
            // RGB24 swaps the first and third byte of each pixel; any other format is copied as
            // BGR.
            if (fourcc == V4L2_PIX_FMT_RGB24) {
                o[3 * x] = in[3 * x + 2];
                o[3 * x + 1] = in[3 * x + 1];
                o[3 * x + 2] = in[3 * x];
            } else {
                std::memcpy(o + 3 * x, in + 3 * x, 3);
            }
        }
    }
    return out;
}

}  // namespace ftreader::linux_test

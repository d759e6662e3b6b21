// End to end under umockdev: a testbed with a faked sysfs (a video4linux node
// under a USB device with a reader's ids and a descriptors file holding the
// vendor extension unit) and an ioctl handler that answers VIDIOC_* and
// UVCIOC_CTRL_QUERY on /dev/video0, with the simulator's firmware behind the
// extension unit and its synthetic finger as the frames. ftscan runs as a
// child under the preload, without the simulator:
//   - `ftscan probe --json` describes the fake device;
//   - `ftscan capture` writes the same finished image as `ftscan capture`
//     with FTREADER_SIMULATOR=default, which has the same memory and frames.
//
// Usage: umockdev-wrapper umockdev_harness FTSCAN WORKDIR
// Exit 0 passed, 1 failed, 77 umockdev cannot run here (with one line why).
#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <linux/videodev2.h>
#include <sys/wait.h>
#include <umockdev.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/VendorPropertyRequest.h"
#include "platform/sim/Firmware.h"
#include "platform/sim/FrameSequence.h"
#include "platform/sim/Simulator.h"

// Describes a fake USB camera to umockdev as text, answers the child's ioctl calls from a single
// FakeCamera and checks what three ftscan runs print and write. An ioctl of the child reaches
// onIoctl, which fetches its arguments and passes them to FakeCamera::ioctl; the errno value
// returned there goes back to the child. Frames travel another way: they are written into the file
// behind the node, which the child has mapped. While main waits for a child the handler runs on
// another thread, so the camera's state is guarded by its mutex. The frames and the backing file
// must be ready before the handler is attached.
extern char** environ;

namespace {

// 640 * 480 * 3 = 921600 bytes per frame.
constexpr std::uint32_t kWidth = 640, kHeight = 480, kFrameBytes = kWidth * kHeight * 3;
constexpr std::uint32_t kBuffers = 4;
// Stands in the descriptors and is compared in xu; if the two differed, ftscan would find a unit
// that answers ENOENT.
constexpr std::uint8_t kUnitId = 4;

int failures = 0;
// Reports and carries on, so one run shows all failures; main turns the count into the exit code.
void check(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "FAILED: %s\n", what.c_str());
        ++failures;
    }
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Two digits and the terminating NUL.
    char two[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// Builds the bytes of the sysfs descriptors file: the device descriptor followed by one
// configuration. Each part starts with its own length, and the totals are computed from the
// finished vectors, so parts can be added without counting by hand.
std::vector<std::uint8_t> readerDescriptors() {
    std::vector<std::uint8_t> units = {18, 0x24, 0x02, 0x01, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x03, 0, 0, 0,
                                       11, 0x24, 0x05, 0x02, 0x01, 0, 0, 0x02, 0x7F, 0x17, 0, 27, 0x24, 0x06, kUnitId};
    // Taken from the library's constant, the same one that xu puts into its requests, so the
    // announced unit and the answering one cannot drift apart.
    units.insert(units.end(), ftreader::kVendorPropertySet.begin(), ftreader::kVendorPropertySet.end());
    units.insert(units.end(), {0x01, 0x01, 0x02, 0x02, 0x00, 0x80, 0x00, 9, 0x24, 0x03, 0x05, 0x01, 0x01, 0x00, kUnitId, 0x00});
    // The total of the video control header counts its own 13 bytes as well: 13 + 65 = 78, stored
    // below low byte first.
    const std::size_t vcTotal = 13 + units.size();
    std::vector<std::uint8_t> config = {9, 0x02, 0, 0, 0x02, 0x01, 0x00, 0x80, 0xFA, 8, 0x0B, 0, 2, 0x0E, 0x03, 0, 0,
                                        9, 0x04, 0, 0, 1, 0x0E, 0x01, 0, 0, 13, 0x24, 0x01, 0x00, 0x01,
                                        static_cast<std::uint8_t>(vcTotal), static_cast<std::uint8_t>(vcTotal >> 8),
                                        0x00, 0x6C, 0xDC, 0x02, 0x01, 0x01};
    config.insert(config.end(), units.begin(), units.end());
    config.insert(config.end(), {7, 0x05, 0x81, 0x03, 0x10, 0x00, 0x06, 9, 0x04, 1, 0, 0, 0x0E, 0x02, 0, 0});
    // The configuration's total length is known only now that all parts are in. It is 120 here, so
    // the low byte is 120 and the high byte 0.
    config[2] = static_cast<std::uint8_t>(config.size());
    config[3] = static_cast<std::uint8_t>(config.size() >> 8);
    std::vector<std::uint8_t> d = {18, 0x01, 0x00, 0x02, 0xEF, 0x02, 0x01, 0x40, 0xC8, 0x0A, 0x1B, 0x30, 0x00, 0x01, 0x01,
                                   0x02, 0x00, 0x01};
    d.insert(d.end(), config.begin(), config.end());
    return d;
}

// The capture node: a V4L2 device of one format (BGR24, 640 x 480) with mmap
// buffers in the node's backing file, and the reader's extension unit.
struct FakeCamera {
    // Held for the whole of each ioctl, and by main when it reads the counters between runs.
    std::mutex mutex;
    std::string backingFile;
    // Starts from the default memory, as the simulator run does; with another block the two images
    // could not be the same.
    ftreader::sim::Firmware firmware{ftreader::sim::Simulator::defaultMemory()};
    std::unique_ptr<ftreader::sim::FrameSequence> frames;
    std::size_t nextFrame = 0;
    bool streaming = false;
    // Buffers granted by VIDIOC_REQBUFS. Valid indices lie below it, and while it is not 0 the
    // format cannot be set.
    std::uint32_t allocated = 0;
    // Indices of the buffers handed in by the child, oldest first; the front one receives the next
    // frame.
    std::vector<std::uint32_t> queue;
    std::vector<std::uint8_t> deviceFrame = std::vector<std::uint8_t>(kFrameBytes);
    std::uint64_t sequence = 0;
    // Starts at the control's default, so main can tell whether a run has changed it.
    std::int32_t gamma = 100;
    int setCurrent = 0;  // SET_CUR queries seen
    // Counts attempts to set the format, refused ones included.
    int setFormat = 0;

    // The one format there is; a caller gets it whatever it asked for.
    v4l2_pix_format format() const {
        v4l2_pix_format p{};
        p.width = kWidth;
        p.height = kHeight;
        p.pixelformat = V4L2_PIX_FMT_BGR24;
        p.field = V4L2_FIELD_NONE;
        p.bytesperline = kWidth * 3;
        p.sizeimage = kFrameBytes;
        p.colorspace = V4L2_COLORSPACE_SRGB;
        return p;
    }

    // Writes the next frame of the synthetic finger, top row first, into the
    // backing file at the buffer's offset.
    bool fill(std::uint32_t index) {
        // Begins again at the first frame when the sequence runs out, so a slow capture never
        // lacks frames.
        const std::uint8_t* frame = frames->frame(nextFrame++ % frames->size());
        for (std::uint32_t row = 0; row < kHeight; ++row) {
            // The synthetic frames have their bottom row first and a V4L2 picture its top row, so
            // row 0 is copied from row 479.
            std::memcpy(deviceFrame.data() + row * kWidth * 3, frame + (kHeight - 1 - row) * kWidth * 3, kWidth * 3);
        }
        const int fd = ::open(backingFile.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        // Buffer 2, for example, starts at 1843200. The child sees the bytes through its mapping
        // of the same file.
        const ssize_t written = ::pwrite(fd, deviceFrame.data(), kFrameBytes, static_cast<off_t>(index) * kFrameBytes);
        ::close(fd);
        // A short write counts as failure too, and the dequeue then reports EIO rather than a torn
        // frame.
        return written == static_cast<ssize_t>(kFrameBytes);
    }

    // Answers a query to the extension unit with 0 or an errno value. Each kind of query has one
    // valid size, checked before data is touched, because the buffer behind data is only q.size
    // bytes long.
    int xu(uvc_xu_control_query& q, std::uint8_t* data) {
        if (q.unit != kUnitId || q.selector != ftreader::kRegisterProperty) return ENOENT;
        switch (q.query) {
        case UVC_GET_LEN:
            if (q.size != 2) return EINVAL;
            // The length of the control, 48, as two bytes with the low one first.
            data[0] = 48;
            data[1] = 0;
            return 0;
        case UVC_GET_INFO:
            if (q.size != 1) return EINVAL;
            // Bit 0 says the control can be read and bit 1 that it can be set; the probe output
            // shows this as info 3.
            data[0] = 0x03;
            return 0;
        case UVC_SET_CUR:
        case UVC_GET_CUR: {
            if (q.size != 48) return EINVAL;
            const bool set = q.query == UVC_SET_CUR;
            // Adds 1 for a SET_CUR and 0 for a GET_CUR, before the firmware has its say, so
            // refused writes count as well.
            setCurrent += set;
            // The firmware takes requests in one block: 16 bytes of property set, the selector at
            // 16, the type at 20 and the 48 bytes of payload from 24, together 72. Bytes not
            // written stay 0.
            std::uint8_t request[72] = {};
            std::memcpy(request, ftreader::kVendorPropertySet.data(), 16);
            request[16] = q.selector;
            request[20] = static_cast<std::uint8_t>(set ? ftreader::kPropertyTypeSet : ftreader::kPropertyTypeGet);
            if (set) std::memcpy(request + 24, data, 48);
            // EPIPE is what a stalled USB control transfer gives, so a request the firmware
            // rejects looks like one the device refused.
            if (firmware.handle(request, sizeof request) != 0) return EPIPE;
            if (!set) std::memcpy(data, request + 24, 48);
            return 0;
        }
        default:
            return EINVAL;
        }
    }

    // Carries out one request on the resolved argument and returns 0 or a positive errno value,
    // which onIoctl turns into the -1 and errno of a real call.
    int ioctl(unsigned long request, void* argument, std::uint8_t* xuData) {
        std::lock_guard lock(mutex);
        switch (request) {
        case VIDIOC_QUERYCAP: {
            auto* caps = static_cast<v4l2_capability*>(argument);
            std::memset(caps, 0, sizeof *caps);
            std::snprintf(reinterpret_cast<char*>(caps->driver), sizeof caps->driver, "uvcvideo");
            std::snprintf(reinterpret_cast<char*>(caps->card), sizeof caps->card, "Fingerprint Reader: Camera");
            std::snprintf(reinterpret_cast<char*>(caps->bus_info), sizeof caps->bus_info, "usb-0000:00:14.0-3");
            caps->device_caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
            // The flag tells the caller that device_caps is filled in and describes this node.
            caps->capabilities = caps->device_caps | V4L2_CAP_DEVICE_CAPS;
            return 0;
        }
        case VIDIOC_ENUM_FMT: {
            auto* d = static_cast<v4l2_fmtdesc*>(argument);
            // There is only index 0. EINVAL for index 1 is how a V4L2 listing ends, so a caller
            // that counts upwards stops there.
            if (d->index != 0 || d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
            d->pixelformat = V4L2_PIX_FMT_BGR24;
            std::snprintf(reinterpret_cast<char*>(d->description), sizeof d->description, "BGR 24-bit");
            return 0;
        }
        case VIDIOC_ENUM_FRAMESIZES: {
            auto* s = static_cast<v4l2_frmsizeenum*>(argument);
            if (s->index != 0 || s->pixel_format != V4L2_PIX_FMT_BGR24) return EINVAL;
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {kWidth, kHeight};
            return 0;
        }
        case VIDIOC_ENUM_FRAMEINTERVALS: {
            auto* i = static_cast<v4l2_frmivalenum*>(argument);
            if (i->index != 0) return EINVAL;
            i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            // The time per frame as a fraction: 1/30 s.
            i->discrete = {1, 30};
            return 0;
        }
        case VIDIOC_G_FMT:
        case VIDIOC_S_FMT:
        case VIDIOC_TRY_FMT: {
            auto* f = static_cast<v4l2_format*>(argument);
            if (f->type != V4L2_BUF_TYPE_VIDEO_CAPTURE) return EINVAL;
            if (request == VIDIOC_S_FMT) {
                ++setFormat;
                // As with a real driver, the format is fixed once buffers exist, because their
                // size depends on it. A caller must first release them with a count of 0.
                if (streaming || allocated != 0) return EBUSY;
            }
            // Overwrites the caller's wish, as V4L2 lets a driver do; the caller has to look at
            // what it got.
            f->fmt.pix = format();
            return 0;
        }
        case VIDIOC_REQBUFS: {
            auto* r = static_cast<v4l2_requestbuffers*>(argument);
            if (r->memory != V4L2_MEMORY_MMAP || streaming) return EBUSY;
            // Grants at most four and reports the number back in count. A count of 0 releases the
            // buffers.
            allocated = std::min(r->count, kBuffers);
            r->count = allocated;
            queue.clear();
            return 0;
        }
        case VIDIOC_QUERYBUF: {
            auto* b = static_cast<v4l2_buffer*>(argument);
            if (b->index >= allocated) return EINVAL;
            b->length = kFrameBytes;  // a whole number of pages: the offsets stay page-aligned
            // The buffers lie one after another: number 3 starts at 2764800 and ends at 3686400,
            // the size main gives the backing file.
            b->m.offset = b->index * kFrameBytes;
            return 0;
        }
        case VIDIOC_QBUF: {
            auto* b = static_cast<v4l2_buffer*>(argument);
            if (b->index >= allocated) return EINVAL;
            queue.push_back(b->index);
            return 0;
        }
        case VIDIOC_DQBUF: {
            auto* b = static_cast<v4l2_buffer*>(argument);
            if (!streaming) return EINVAL;
            // Answers at once and does not wait for a buffer: waiting here would hold the mutex,
            // and the VIDIOC_QBUF that could help would never get in.
            if (queue.empty()) return EAGAIN;
            const std::uint32_t index = queue.front();
            queue.erase(queue.begin());
            // The frame is made at the moment it is fetched, so the child gets frames as fast as
            // it asks and nothing depends on timing.
            if (!fill(index)) return EIO;
            b->index = index;
            b->bytesused = kFrameBytes;
            b->flags = V4L2_BUF_FLAG_MAPPED | V4L2_BUF_FLAG_DONE;
            b->sequence = static_cast<std::uint32_t>(sequence++);
            return 0;
        }
        case VIDIOC_STREAMON:
            if (allocated == 0) return EINVAL;
            // Reached only with buffers allocated. None need be queued yet; until one is, a
            // dequeue gives EAGAIN.
            streaming = true;
            return 0;
        case VIDIOC_STREAMOFF:
            streaming = false;
            // Stopping hands all buffers back to the caller, which must queue them again before
            // the next start. The allocation itself stays.
            queue.clear();
            return 0;
        case VIDIOC_QUERYCTRL: {
            auto* q = static_cast<v4l2_queryctrl*>(argument);
            const bool next = (q->id & V4L2_CTRL_FLAG_NEXT_CTRL) != 0;
            const std::uint32_t id = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
            // With the NEXT_CTRL flag a caller asks for the first control above the given id: 0
            // leads to Gamma, and Gamma's own id ends the list with EINVAL. Without the flag the
            // id must match exactly.
            if (next ? id >= V4L2_CID_GAMMA : id != V4L2_CID_GAMMA) return EINVAL;
            // Clears the caller's id too, which is why id and next were taken out beforehand.
            std::memset(q, 0, sizeof *q);
            q->id = V4L2_CID_GAMMA;
            q->type = V4L2_CTRL_TYPE_INTEGER;
            std::snprintf(reinterpret_cast<char*>(q->name), sizeof q->name, "Gamma");
            q->minimum = 1;
            q->maximum = 500;
            q->step = 1;
            q->default_value = 100;
            return 0;
        }
        case VIDIOC_G_CTRL:
        case VIDIOC_S_CTRL: {
            auto* c = static_cast<v4l2_control*>(argument);
            if (c->id != V4L2_CID_GAMMA) return EINVAL;
            if (request == VIDIOC_S_CTRL) gamma = c->value;
            else c->value = gamma;
            return 0;
        }
        case UVCIOC_CTRL_QUERY:
            // xuData is null when the caller's data pointer could not be resolved, which a kernel
            // would report as EFAULT as well.
            return xuData != nullptr ? xu(*static_cast<uvc_xu_control_query*>(argument), xuData) : EFAULT;
        default:
            // The usual answer to a request that a device does not know.
            return ENOTTY;
        }
    }
};

// Called by umockdev for each ioctl on the node. Each path completes the client exactly once,
// since the child is blocked until then, and returns TRUE to say that the request was handled.
gboolean onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer user) {
    auto* camera = static_cast<FakeCamera*>(user);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    // The argument is a pointer in the child's memory. This fetches what it points to, with the
    // size of the structure taken from the request number itself.
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, _IOC_SIZE(request), &error);
    if (data == nullptr) {
        g_clear_error(&error);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return TRUE;
    }
    std::uint8_t* xuData = nullptr;
    // This structure holds a further pointer, to the control's data, so a second fetch of q->size
    // bytes is needed. If it fails, xuData stays null and the camera answers EFAULT.
    if (request == UVCIOC_CTRL_QUERY) {
        auto* q = reinterpret_cast<uvc_xu_control_query*>(data->data);
        UMockdevIoctlData* inner =
            umockdev_ioctl_data_resolve(data, offsetof(uvc_xu_control_query, data), q->size, &error);
        if (inner == nullptr) g_clear_error(&error);
        else xuData = inner->data;
    }
    const int result = camera->ioctl(request, data->data, xuData);
    // The third argument is the errno the child sees; on success it is 0.
    umockdev_ioctl_client_complete(client, result == 0 ? 0 : -1, result);
    return TRUE;
}

// Runs a program with the environment changed as given ("NAME=value" sets,
// "NAME" removes), its standard output into `output`. The exit status.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& changes, const std::string& output) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& c : changes) {
            // A change without "=" gives npos here, so the whole string is the name.
            const std::string name = c.substr(0, c.find('='));
            // The "=" is part of the comparison, so a change to FTREADER_SIM would not match an
            // entry FTREADER_SIMULATOR=default.
            if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
        }
        if (!replaced) environment.push_back(entry);
    }
    for (const std::string& c : changes) {
        // Names without "=" are not added again, which is what removes them.
        if (c.find('=') != std::string::npos) environment.push_back(c);
    }
    // Built before the fork: this process has other threads, and in the child of such a process
    // only calls like open, dup2 and execve may be relied on. The pointers borrow from argv and
    // environment, which outlive the call.
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Standard error is left alone, so ftscan's messages appear among those of this program.
        if (out >= 0) ::dup2(out, 1);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) < 0) return -1;
    // A child ended by a signal gives 128 plus its number, a program that could not be started
    // gives 127, and a failed fork or wait gives -1 above.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that cannot be opened gives an empty string, so callers for whom that matters must check
// for it.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: umockdev-wrapper %s FTSCAN WORKDIR\n", argv[0]);
        return 2;
    }
    const std::string ftscan = argv[1], work = argv[2];
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev-preload") == nullptr) {
        std::printf("SKIP: umockdev cannot run here: the umockdev preload is not active (run under umockdev-wrapper)\n");
        return 77;
    }

    UMockdevTestbed* testbed = umockdev_testbed_new();
    const std::string root = umockdev_testbed_get_root_dir(testbed);
    const std::string usb = "/devices/pci0000:00/0000:00:14.0/usb1/1-3";
    const std::string interface = usb + "/1-3:1.0";
    // umockdev's text form: P begins a device, N names its node, E is a property, A a text
    // attribute, L a link and H a binary attribute in hex; an empty line ends the device. The
    // doubled backslash leaves a \n for umockdev to turn into the line break with which sysfs
    // files end.
    std::string record;
    record += "P: " + interface + "/video4linux/video0\nN: video0=00\nE: SUBSYSTEM=video4linux\nE: DEVNAME=/dev/video0\n"
              "A: index=0\\n\nA: name=Fingerprint Reader: Camera\\n\nL: device=../../../1-3:1.0\n\n";
    // A second node of the same interface and name but with index 1. It gets no ioctl handler
    // below, so ftscan has to choose video0.
    record += "P: " + interface + "/video4linux/video1\nN: video1=00\nE: SUBSYSTEM=video4linux\nE: DEVNAME=/dev/video1\n"
              "A: index=1\\n\nA: name=Fingerprint Reader: Camera\\n\nL: device=../../../1-3:1.0\n\n";
    record += "P: " + interface + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nE: DRIVER=uvcvideo\n"
              "A: bInterfaceNumber=00\\n\nA: bInterfaceClass=0e\\n\n\n";
    record += "P: " + usb + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\nA: idVendor=0ac8\\n\n"
              "A: idProduct=301b\\n\nA: product=Fingerprint Reader\\n\nA: busnum=1\\n\nA: devpath=3\\n\n"
              "H: descriptors=" + hex(readerDescriptors()) + "\n\n";
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, record.c_str(), &error)) {
        std::printf("SKIP: umockdev cannot run here: the testbed refused the devices (%s)\n",
                    error != nullptr ? error->message : "?");
        return 77;
    }

    // The preload must show this process the testbed's sysfs.
    if (slurp("/sys" + usb + "/idVendor") != "0ac8\n") {
        std::printf("SKIP: umockdev cannot run here: the preload does not show the testbed's sysfs\n");
        return 77;
    }

    FakeCamera camera;
    camera.backingFile = root + "/dev/video0";
    const std::vector<std::uint8_t> memory = ftreader::sim::Simulator::defaultMemory();
    // The version is a word with its low byte first. Only above 3 is byte 140 passed on; otherwise
    // 1 is used.
    const unsigned version = memory[152] | (memory[153] << 8);
    camera.frames = ftreader::sim::makeSyntheticFinger(memory.data() + 59, version > 3 ? memory[140] : 1,
                                                       ftreader::sim::SyntheticSchedule{});
    // Room for all four buffers. The child maps the file before frames are written, and touching a
    // mapping beyond the end of its file would kill it with SIGBUS.
    if (::truncate(camera.backingFile.c_str(), static_cast<off_t>(kBuffers) * kFrameBytes) != 0) {
        std::printf("SKIP: umockdev cannot run here: no backing file for /dev/video0 (%s)\n", std::strerror(errno));
        return 77;
    }
    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    // The handler keeps a bare pointer to camera, which must therefore live until the handler is
    // detached at the end of main.
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(onIoctl), &camera);
    if (!umockdev_testbed_attach_ioctl(testbed, "/dev/video0", handler, &error)) {
        std::printf("SKIP: umockdev cannot run here: no ioctl handler on /dev/video0 (%s)\n",
                    error != nullptr ? error->message : "?");
        return 77;
    }

    const std::vector<std::string> common = {"FTREADER_SYSTEM_DIR=" + work, "FTREADER_STATE_DIR=" + work + "/state"};

    // probe: read-only, and it finds the reader and its vendor unit.
    std::vector<std::string> env = common;
    // Without "=" this removes the variable. One inherited from the caller would send ftscan to
    // its simulator and past the fake device.
    env.push_back("FTREADER_SIMULATOR");
    check(run({ftscan, "probe", "--json"}, env, work + "/probe.json") == 0, "ftscan probe --json exits 0");
    const std::string probe = slurp(work + "/probe.json");
    // Values such as the selector's length 48 and info 3 can only come from xu, so they show that
    // ftscan queried the unit as well as reading sysfs.
    for (const char* expected : {"\"node\":\"/dev/video0\"", "\"vendorId\":\"0ac8\"", "\"productId\":\"301b\"",
                                 "\"knownReader\":true", "\"busPort\":\"1-3\"", "\"usbDriver\":\"uvcvideo\"",
                                 "\"fourcc\":\"BGR3\"", "\"width\":640,\"height\":480",
                                 "\"guid\":\"{9c757c5a-8d95-453c-8284-906a68dc53fa}\"", "\"unitId\":4",
                                 "\"vendorPropertySet\":true", "{\"selector\":16,\"length\":48,\"info\":3}",
                                 "\"name\":\"Gamma\""}) {
        check(probe.find(expected) != std::string::npos, std::string("probe output holds ") + expected);
    }
    {
        // Locked in a block of its own, so the mutex is free again before the next run. Held
        // during a run, it would stop the handler and leave the child waiting for its answer
        // forever.
        std::lock_guard lock(camera.mutex);
        // Both counters include refused calls, so even an attempt to write or to set the format
        // fails this check.
        check(camera.setCurrent == 0 && camera.setFormat == 0 && camera.gamma == 100, "probe changed nothing");
    }

    // capture through V4L2 and the vendor unit, then with the simulator.
    const int linux = run({ftscan, "capture", "-o", work + "/linux.png", "--timeout", "60"}, env, work + "/capture.out");
    check(linux == 0, "ftscan capture on the fake device exits 0 (got " + std::to_string(linux) + ")");
    std::vector<std::string> simEnv = common;
    simEnv.push_back("FTREADER_SIMULATOR=default");
    const int simulated = run({ftscan, "capture", "-o", work + "/sim.png", "--timeout", "60"}, simEnv, work + "/sim.out");
    check(simulated == 0, "ftscan capture with the simulator exits 0");
    const std::string a = slurp(work + "/linux.png"), b = slurp(work + "/sim.png");
    // Two missing files would both read as empty and compare equal, hence the first condition.
    check(!a.empty() && a == b, "the finished images are the same file");
    {
        std::lock_guard lock(camera.mutex);
        // The value is read after ftscan has ended, so this also says that the capture does not
        // put back the 100 it found.
        check(camera.gamma == 1, "the capture set gamma 1");
        check(!camera.streaming, "streaming is off after the capture");
    }

    // Detached while camera still exists, so that no late ioctl can reach it through the handler's
    // pointer.
    umockdev_testbed_detach_ioctl(testbed, "/dev/video0", nullptr);
    g_object_unref(handler);
    g_object_unref(testbed);
    if (failures == 0) std::printf("passed: probe and capture under umockdev\n");
    return failures == 0 ? 0 : 1;
}

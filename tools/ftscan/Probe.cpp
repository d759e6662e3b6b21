/*
 * Reports the video nodes of a Linux system, as text or as one JSON document, and explains a
 * reader that cannot be opened for lack of permission. The platform layer gathers a list of node
 * reports through its system-call object; the printers here walk that list and ask the system
 * nothing more. The permission hint uses the shorter list of capture nodes instead. On other
 * platforms the same entry points exist, but the probe throws and the hint is empty.
 */
#include "Probe.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Failure.h"

#if defined(__linux__)
#include <linux/usb/video.h>
#include <linux/videodev2.h>

#include "platform/linux/DeviceReport.h"
#endif

namespace ftscan {

// The flag is bound to `options` by reference and filled in while CLI11 parses, so `options` must
// outlive the parse and be read after it. The app owns the returned subcommand.
CLI::App* addProbeCommand(CLI::App& app, ProbeOptions& options) {
    CLI::App* command = app.add_subcommand(
        "probe", "Describe every video node and its USB device (ids, driver, formats, sizes, frame intervals, "
                 "controls, extension units) without changing anything, for reporting a reader");
    command->add_flag("--json", options.json, "Machine-readable output");
    return command;
}

#if defined(__linux__)

namespace {

namespace lb = ftreader::linux_backend;

// The USB ids of the known readers.
bool isReader(const lb::VideoNode& node) {
    // The ids are optional and are dereferenced below, so nodes that are not USB must leave first.
    // Callers rely on this too: a true result means both ids are present.
    if (!node.isUsb()) return false;
    // Vendor in the high half, product in the low half: 0ac8 and 301b make 0x0ac8301b. Widening
    // first keeps the shift unsigned, as c4f7 shifted by 16 does not fit a signed 32-bit int.
    const std::uint32_t id = (std::uint32_t{*node.vendorId} << 16) | *node.productId;
    for (std::uint32_t known : {0x0ac8301bu, 0xc4f70908u, 0xc4f70909u, 0xc4f7090au, 0x0ac8303bu}) {
        if (id == known) return true;
    }
    return false;
}

std::string hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", v);
    return text;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    // Taken as unsigned so that bytes from 0x80 up, as in UTF-8 names, do not count as control
    // characters where char is signed.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Empty for 0, which stands for no error in the reports.
std::string errorWords(int error) { return error == 0 ? "" : std::strerror(error); }

// Writes one line of JSON for the whole list; with no nodes it is {"nodes":[]}. Commas go in front
// of an element unless it is the first of its array, so a new array needs the same test. Brackets
// are opened and closed by hand, and a key added here must stay inside the matching pair.
void printJson(const std::vector<lb::NodeReport>& reports) {
    std::string out = "{\"nodes\":[";
    bool firstNode = true;
    for (const lb::NodeReport& r : reports) {
        const lb::VideoNode& n = r.node;
        out += firstNode ? "" : ",";
        firstNode = false;
        out += "{\"node\":" + quoted(n.nodePath) + ",\"name\":" + quoted(n.name);
        // The std::string is needed: both operands of the + would otherwise be plain character
        // pointers, which cannot be added.
        out += ",\"usb\":" + std::string(n.isUsb() ? "true" : "false");
        // These keys are left out for a node that is not USB, while a USB node without a product,
        // serial or interface number has them as null. Someone reading the output must expect both
        // forms.
        if (n.isUsb()) {
            out += ",\"vendorId\":" + quoted(hex4(*n.vendorId)) + ",\"productId\":" + quoted(hex4(*n.productId));
            out += ",\"knownReader\":" + std::string(isReader(n) ? "true" : "false");
            out += ",\"product\":" + (n.product ? quoted(*n.product) : "null");
            out += ",\"serial\":" + (n.serial ? quoted(*n.serial) : "null");
            out += ",\"busPort\":" + quoted(n.busPort);
            out += ",\"interface\":" + (n.interfaceNumber ? std::to_string(*n.interfaceNumber) : "null");
        }
        out += ",\"usbDriver\":" + quoted(r.usbDriver);
        // Unlike the text report, a node that could not be opened still gets the remaining keys,
        // with whatever the report holds for them.
        out += ",\"openError\":" + (n.openError ? quoted(errorWords(n.openError)) : "null");
        out += ",\"driver\":" + quoted(n.driver) + ",\"card\":" + quoted(n.card) + ",\"busInfo\":" + quoted(n.busInfo);
        out += ",\"deviceCaps\":" + std::to_string(n.deviceCaps);
        out += ",\"capture\":" + std::string(r.capture ? "true" : "false");
        out += ",\"formats\":[";
        for (std::size_t f = 0; f < r.formats.size(); ++f) {
            const lb::FormatReport& format = r.formats[f];
            out += f ? "," : "";
            out += "{\"fourcc\":" + quoted(lb::fourccText(format.fourcc)) + ",\"description\":" +
                   quoted(format.description) + ",\"compressed\":" + (format.compressed ? "true" : "false") +
                   ",\"sizes\":[";
            for (std::size_t s = 0; s < format.sizes.size(); ++s) {
                const lb::FrameSizeReport& size = format.sizes[s];
                out += s ? "," : "";
                out += "{\"width\":" + std::to_string(size.width) + ",\"height\":" + std::to_string(size.height) +
                       ",\"stepwise\":" + (size.stepwise ? "true" : "false") + ",\"intervals\":[";
                for (std::size_t i = 0; i < size.intervals.size(); ++i) {
                    out += i ? "," : "";
                    out += '[';
                    // An interval is a pair of numerator and denominator in seconds per frame:
                    // [1,30] is 1/30 s, or 30 frames a second.
                    out += std::to_string(size.intervals[i].numerator);
                    out += ',';
                    out += std::to_string(size.intervals[i].denominator);
                    out += ']';
                }
                out += "]}";
            }
            out += "]}";
        }
        out += "],\"controls\":[";
        for (std::size_t c = 0; c < r.controls.size(); ++c) {
            const lb::ControlReport& control = r.controls[c];
            out += c ? "," : "";
            out += "{\"id\":" + std::to_string(control.id) + ",\"name\":" + quoted(control.name) +
                   ",\"type\":" + std::to_string(control.type) + ",\"minimum\":" + std::to_string(control.minimum) +
                   ",\"maximum\":" + std::to_string(control.maximum) + ",\"step\":" + std::to_string(control.step) +
                   ",\"default\":" + std::to_string(control.defaultValue) + ",\"flags\":" + std::to_string(control.flags) +
                   ",\"value\":" + (control.value ? std::to_string(*control.value) : "null");
            if (!control.menu.empty()) {
                out += ",\"menu\":{";
                for (std::size_t m = 0; m < control.menu.size(); ++m) {
                    out += m ? "," : "";
                    // JSON keys must be strings, so the menu index is quoted: entry 0 appears as
                    // "0" with its label as the value.
                    out += quoted(std::to_string(control.menu[m].first)) + ":" + quoted(control.menu[m].second);
                }
                out += "}";
            }
            out += "}";
        }
        out += "],\"extensionUnits\":[";
        for (std::size_t u = 0; u < r.units.size(); ++u) {
            const lb::UnitReport& unit = r.units[u];
            out += u ? "," : "";
            out += "{\"guid\":" + quoted(lb::guidText(unit.unit.guid)) + ",\"unitId\":" + std::to_string(unit.unit.unitId) +
                   ",\"vendorPropertySet\":" + (unit.vendor ? "true" : "false") +
                   ",\"numControls\":" + std::to_string(unit.unit.numControls) + ",\"controls\":[";
            for (std::size_t s = 0; s < unit.selectors.size(); ++s) {
                const lb::SelectorReport& sel = unit.selectors[s];
                out += s ? "," : "";
                // Length and info are queried separately and can fail separately; the one that
                // failed is null and the other keeps its number.
                out += "{\"selector\":" + std::to_string(sel.selector) + ",\"length\":" +
                       (sel.query.lengthError ? "null" : std::to_string(sel.query.length)) + ",\"info\":" +
                       (sel.query.infoError ? "null" : std::to_string(sel.query.info));
                if (sel.query.lengthError || sel.query.infoError) {
                    // One message for both queries: when both failed, the length error is the one
                    // shown.
                    out += ",\"error\":" + quoted(errorWords(sel.query.lengthError ? sel.query.lengthError
                                                                                   : sel.query.infoError));
                }
                out += "}";
            }
            out += "]}";
        }
        out += "]}";
    }
    out += "]}\n";
    std::fputs(out.c_str(), stdout);
}

// The same list for people to read, one block a node with its details indented. Optional items are
// left out or shown as "?" where the line needs something in that place.
void printText(const std::vector<lb::NodeReport>& reports) {
    if (reports.empty()) std::printf("no video nodes\n");
    for (const lb::NodeReport& r : reports) {
        const lb::VideoNode& n = r.node;
        std::printf("%s", n.nodePath.c_str());
        if (n.isUsb()) {
            // The strings made for this call live until the whole statement ends, so their c_str()
            // pointers stay valid while printf reads them.
            std::printf("  USB %s:%s%s at %s, interface %s", hex4(*n.vendorId).c_str(), hex4(*n.productId).c_str(),
                        isReader(n) ? " (a known reader)" : "", n.busPort.empty() ? "?" : n.busPort.c_str(),
                        n.interfaceNumber ? std::to_string(*n.interfaceNumber).c_str() : "?");
        }
        std::printf("\n");
        if (n.product) std::printf("  product: %s\n", n.product->c_str());
        if (n.serial) std::printf("  serial: %s\n", n.serial->c_str());
        if (!r.usbDriver.empty()) std::printf("  bound driver: %s\n", r.usbDriver.c_str());
        if (n.openError != 0) {
            std::printf("  cannot open: %s\n", errorWords(n.openError).c_str());
            // The error ends this node's block; the driver, format, control and unit lines are
            // skipped.
            continue;
        }
        std::printf("  driver %s, card \"%s\", %s\n", n.driver.c_str(), n.card.c_str(),
                    r.capture ? "video capture" : "not a capture node (metadata or output)");
        for (const lb::FormatReport& format : r.formats) {
            std::printf("  format %s (%s)%s\n", lb::fourccText(format.fourcc).c_str(), format.description.c_str(),
                        format.compressed ? ", compressed" : "");
            for (const lb::FrameSizeReport& size : format.sizes) {
                // For a stepwise size the two numbers are printed as an upper bound: "up to
                // 1920x1080:" instead of "1920x1080:".
                std::printf("    %s%ux%u:", size.stepwise ? "up to " : "", size.width, size.height);
                for (const lb::IntervalReport& i : size.intervals) std::printf(" %u/%u s", i.numerator, i.denominator);
                std::printf("\n");
            }
        }
        for (const lb::ControlReport& c : r.controls) {
            // The id is printed in hexadecimal here but as a decimal number in the JSON report, so
            // the two must be converted before they are compared.
            std::printf("  control %s (0x%08x): %d..%d step %d, default %d", c.name.c_str(), c.id, c.minimum, c.maximum,
                        c.step, c.defaultValue);
            if (c.value) std::printf(", now %d", *c.value);
            std::printf("\n");
        }
        for (const lb::UnitReport& u : r.units) {
            std::printf("  extension unit %u %s%s, %u controls\n", u.unit.unitId, lb::guidText(u.unit.guid).c_str(),
                        u.vendor ? " (the vendor property set)" : "", u.unit.numControls);
            for (const lb::SelectorReport& s : u.selectors) {
                // Either failure replaces the whole line, so a length that was read is not shown
                // when the info query failed. The JSON report keeps it.
                if (s.query.lengthError || s.query.infoError) {
                    std::printf("    selector %u: %s\n", s.selector,
                                errorWords(s.query.lengthError ? s.query.lengthError : s.query.infoError).c_str());
                } else {
                    std::printf("    selector %u: %u bytes, info 0x%02x\n", s.selector, s.query.length, s.query.info);
                }
            }
        }
    }
}

}  // namespace

// Succeeds even when no node is found or none can be opened: such results are part of the report
// and do not change the exit code.
int probe(const ProbeOptions& options) {
    lb::RealSystemCalls calls;
    const auto reports = lb::reportNodes(calls);
    if (options.json) printJson(reports);
    else printText(reports);
    return kExitOk;
}

// Returns a ready sentence for the first known reader that refuses access, or an empty text when
// there is nothing to explain.
std::string deviceAccessHint() {
    const char* simulator = std::getenv("FTREADER_SIMULATOR");
    // With a simulator configured, the permissions of real devices do not matter. A variable set
    // to an empty text counts as not set.
    if (simulator != nullptr && *simulator != '\0') return {};
    lb::RealSystemCalls calls;
    for (const lb::VideoNode& node : lb::listCaptureNodes(calls)) {
        // Just the two permission errors lead to the hint; group membership would not help against
        // others, such as a busy device. The test by isReader also makes the ids below present.
        if (isReader(node) && (node.openError == EACCES || node.openError == EPERM)) {
            return "cannot open " + node.nodePath + " (" + node.friendlyName() + ", USB " + hex4(*node.vendorId) + ":" +
                   hex4(*node.productId) + "): permission denied; the user needs access to it, e.g. as a member of "
                   "the group that owns it (usually 'video': sudo usermod -aG video $USER, then log in again)";
        }
    }
    return {};
}

#else

// The same two functions for other platforms, so that callers need no platform test of their own:
// asking for a probe fails with a message, while the hint is simply empty.
int probe(const ProbeOptions&) { throw Failure("probe describes V4L2 devices and works on Linux only"); }
std::string deviceAccessHint() { return {}; }

#endif

}  // namespace ftscan

// SPDX-License-Identifier: MIT
#include "web/lxi_identification.h"

#include "web/escape.h"

namespace web {

namespace {

// Written into LXIVersion at the end of the document.
constexpr const char* LXI_VERSION = "1.5";
// The LXI domain the instrument's clock events belong to; it keeps the default one.
constexpr const char* LXI_DOMAIN = "0";
constexpr const char* XSI_NAMESPACE = "http://www.w3.org/2001/XMLSchema-instance";

// One line per element, indented by indent; only the text is escaped, so name must be plain
// markup, as the literal names passed below are.
std::string element(const std::string& indent, const std::string& name, const std::string& text) {
    return indent + "<" + name + ">" + escapeMarkup(text) + "</" + name + ">\n";
}

}  // namespace

std::string lxiIdentification(const Identity& id, const ServedAt& where) {
    const std::string in1 = "  ";
    const std::string in2 = "    ";
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    // The schema location pairs the namespace with its schema file: "<ns>
    // <ns>/LXIIdentification.xsd", both taken from LXI_NAMESPACE.
    x += "<LXIDevice xmlns=\"" + std::string(LXI_NAMESPACE) + "\" xmlns:xsi=\"" + XSI_NAMESPACE +
         "\" xsi:schemaLocation=\"" + LXI_NAMESPACE + " " + LXI_NAMESPACE +
         "/LXIIdentification.xsd\">\n";
    x += element(in1, "Manufacturer", id.manufacturer);
    x += element(in1, "Model", id.model);
    x += element(in1, "SerialNumber", id.serialNumber);
    x += element(in1, "FirmwareRevision", id.version);
    // Built from the identity: manufacturer "M" and model "X" give "M X microwave frequency
    // synthesizer".
    x += element(in1, "ManufacturerDescription",
                 id.manufacturer + " " + id.model + " microwave frequency synthesizer");
    x += element(in1, "HomepageURL", where.baseUrl + "/");
    x += element(in1, "DriverURL", where.baseUrl + "/");
    x +=
        element(in1, "UserDescription", id.model + " " + id.serialNumber + " on " + where.hostName);
    x += element(in1, "IdentificationURL", where.baseUrl + LXI_IDENTIFICATION_PATH);
    const InterfaceInfo& n = where.network;
    // The attributes are built by hand: the interface name is escaped because it sits inside
    // quotes, and IPType follows the interface's v6 flag.
    x += in1 + "<Interface xsi:type=\"NetworkInformation\" InterfaceType=\"LXI\" IPType=\"" +
         std::string(n.v6 ? "IPv6" : "IPv4") + "\" InterfaceName=\"" + escapeMarkup(n.name) +
         "\">\n";
    // One InstrumentAddressString per served resource, in the given order; none when the list is
    // empty.
    for (const std::string& r : where.resources) x += element(in2, "InstrumentAddressString", r);
    x += element(in2, "Hostname", where.hostName);
    x += element(in2, "IPAddress", n.address);
    x += element(in2, "SubnetMask", n.netmask);
    x += element(in2, "MACAddress", n.mac);
    x += in1 + "</Interface>\n";
    x += element(in1, "Domain", LXI_DOMAIN);
    x += element(in1, "LXIVersion", LXI_VERSION);
    x += "</LXIDevice>\n";
    return x;
}

}  // namespace web

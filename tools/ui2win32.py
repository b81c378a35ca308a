#!/usr/bin/env python3
"""Turns a form's design data (a Qt Designer .ui file) into the Win32 window
backend's design function: a static table of the form and its controls, and
the pictures the table names.

  ui2win32.py cpp  <form.ui> <Form class> <out.cpp>   the design function
  ui2win32.py pictures <form.ui>                      the pictures, one a line:
                                                      #<number>=path (#1:
                                                      the window's icon)

Every property of the design data must be one this script knows: one it
does not is an error, so that nothing of the design is left out unseen.
"""

import os
import sys
import xml.etree.ElementTree as ET

# The design data's widget classes and the backend's kinds of control.
KINDS = {
    "QLabel": "Image",  # a plain label of the design data holds a picture
    "qv::Label": "Label",
    "qv::DriveComboBox": "DriveComboBox",
    "qv::FilterComboBox": "FilterComboBox",
    "qv::DirectoryListBox": "DirectoryListBox",
    "qv::FileListBox": "FileListBox",
    "QPushButton": "Button",
    "QToolButton": "SpeedButton",
    "qv::Memo": "Memo",
    "qv::ListBox": "ListBox",
    "qv::GroupBox": "GroupBox",
    "QLineEdit": "Edit",
    "QCheckBox": "CheckBox",
}

FORM_PROPERTIES = {"geometry", "windowTitle", "windowIcon", "formPosition", "maximizeButton",
                   "fontName", "fontHeight"}
CONTROL_PROPERTIES = {
    "geometry", "text", "title", "toolTip", "pixmap", "icon", "iconSize", "toolButtonStyle",
    "focusPolicy", "fontColor", "fontHeight", "autoSize", "visible", "enabled", "dirList",
    "fileList", "fileMask", "filter", "itemHeight", "wantReturns", "selectionMode",
    "verticalScrollBarPolicy", "horizontalScrollBarPolicy", "lineWrapMode",
}


def fail(message):
    sys.exit("ui2win32: " + message)


def props(widget):
    return {p.get("name"): p for p in widget.findall("property")}


def text_of(prop):
    node = prop.find("string")
    if node is None:
        fail("property %s is no string" % prop.get("name"))
    return node.text or ""


def number_of(prop):
    return int(prop.find("number").text)


def bool_of(prop):
    return prop.find("bool").text.strip() == "true"


def enum_of(prop):
    return prop.find("enum").text.strip()


def rect_of(prop):
    rect = prop.find("rect")
    return tuple(int(rect.find(k).text) for k in ("x", "y", "width", "height"))


def picture_of(prop):
    """The path of a picture of the resources (":/pictures/x.svg")."""
    node = prop.find("pixmap")
    if node is None:
        node = prop.find("iconset/normaloff")
    if node is None or not (node.text or "").startswith(":/"):
        fail("property %s is no picture of the resources" % prop.get("name"))
    return node.text[2:]


# The pictures' resource numbers, the window's icon first: Explorer shows the
# icon group that comes first (named ones would come before any number) as
# the executable's own icon.
RESOURCES = {}


def resource_name(picture):
    """The resource name of a picture, as LoadImageW takes it: "#<number>"."""
    return "#%d" % RESOURCES.setdefault(picture, len(RESOURCES) + 1)


def c_string(text):
    out = ['"']
    for ch in text:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ch == "\n":
            out.append("\\n")
        elif ord(ch) < 0x20:
            out.append("\\%03o" % ord(ch))
        else:
            out.append(ch)  # UTF-8, as the source file is
    out.append('"')
    return "".join(out)


def read(ui_path):
    root = ET.parse(ui_path).getroot()
    form_class = root.findtext("class")
    form = root.find("widget")
    fp = props(form)
    unknown = set(fp) - FORM_PROPERTIES
    if unknown:
        fail("%s: form properties not known here: %s" % (ui_path, ", ".join(sorted(unknown))))
    x, y, w, h = rect_of(fp["geometry"])
    if "formPosition" in fp:
        point = fp["formPosition"].find("point")
        x, y = int(point.findtext("x")), int(point.findtext("y"))
    design = {
        "class": form_class,
        "name": form.get("name"),
        "caption": text_of(fp["windowTitle"]) if "windowTitle" in fp else "",
        "x": x, "y": y, "width": w, "height": h,
        "maximize": bool_of(fp["maximizeButton"]) if "maximizeButton" in fp else True,
        "fontName": text_of(fp["fontName"]) if "fontName" in fp else "",
        "fontHeight": number_of(fp["fontHeight"]) if "fontHeight" in fp else 0,
        "icon": picture_of(fp["windowIcon"]) if "windowIcon" in fp else "",
        "controls": [],
    }
    if design["icon"]:
        resource_name(design["icon"])
    tabstops = [t.text for t in root.findall("tabstops/tabstop")]

    def walk(parent, parent_name, ox, oy):
        for widget in parent.findall("widget"):
            cls = widget.get("class")
            if cls not in KINDS:
                fail("%s: widget class %s not known here" % (ui_path, cls))
            p = props(widget)
            unknown = set(p) - CONTROL_PROPERTIES
            if unknown:
                fail("%s: properties of %s not known here: %s" %
                     (ui_path, widget.get("name"), ", ".join(sorted(unknown))))
            cx, cy, cw, ch = rect_of(p["geometry"])
            color = -1
            if "fontColor" in p:
                c = p["fontColor"].find("color")
                color = (int(c.findtext("red")) | int(c.findtext("green")) << 8 |
                         int(c.findtext("blue")) << 16)
            kind = KINDS[cls]
            name = widget.get("name")
            multi = (p["selectionMode"].find("enum").text.endswith(("ExtendedSelection",
                                                                    "MultiSelection"))
                     if "selectionMode" in p else False)
            control = {
                "kind": kind,
                "name": name,
                "parent": parent_name,
                # Places are the form's: the backend's group boxes hold no controls.
                "x": ox + cx, "y": oy + cy, "width": cw, "height": ch,
                "caption": text_of(p["title"] if "title" in p else p["text"])
                           if ("title" in p or "text" in p) else "",
                "hint": text_of(p["toolTip"]) if "toolTip" in p else "",
                "fontHeight": number_of(p["fontHeight"]) if "fontHeight" in p else 0,
                "color": color,
                "visible": bool_of(p["visible"]) if "visible" in p else True,
                "enabled": bool_of(p["enabled"]) if "enabled" in p else True,
                "autoSize": bool_of(p["autoSize"]) if "autoSize" in p else kind == "Label",
                "items": [text_of(i.find("property")) for i in widget.findall("item")],
                "link": text_of(p.get("dirList", p.get("fileList"))) if (
                    "dirList" in p or "fileList" in p) else "",
                "mask": text_of(p["fileMask"]) if "fileMask" in p else "",
                "filter": text_of(p["filter"]) if "filter" in p else "",
                "itemHeight": number_of(p["itemHeight"]) if "itemHeight" in p else 0,
                "wantReturns": bool_of(p["wantReturns"]) if "wantReturns" in p else True,
                "multiSelect": multi,
                "scrollBars": any(enum_of(p[s]).endswith("ScrollBarAlwaysOn") for s in (
                    "verticalScrollBarPolicy", "horizontalScrollBarPolicy") if s in p),
                "wrap": not ("lineWrapMode" in p and enum_of(p["lineWrapMode"]).endswith("NoWrap")),
                "picture": picture_of(p["pixmap"] if "pixmap" in p else p["icon"])
                           if ("pixmap" in p or "icon" in p) else "",
                "pictureSize": int(p["iconSize"].findtext("size/width")) if "iconSize" in p else 0,
                "tabOrder": tabstops.index(name) if name in tabstops else -1,
            }
            if "focusPolicy" in p and enum_of(p["focusPolicy"]).endswith("NoFocus"):
                control["tabOrder"] = -1
            design["controls"].append(control)
            walk(widget, name, ox + cx, oy + cy)

    walk(form, "", 0, 0)
    for name in tabstops:
        if not any(c["name"] == name for c in design["controls"]):
            fail("%s: tab stop %s is no control" % (ui_path, name))
    return design


def pictures(design):
    seen = {}
    for picture in [design["icon"]] + [c["picture"] for c in design["controls"]]:
        if picture:
            seen.setdefault(resource_name(picture), picture)
    return seen


def write_cpp(design, form_class, out_path, ui_path):
    if design["class"] != form_class:
        fail("%s describes %s, not %s" % (ui_path, design["class"], form_class))
    lines = [
        "// Generated by the build (tools/ui2win32.py) from the design data",
        "// %s: the Win32 window of the form %s." % (os.path.basename(ui_path), form_class),
        '#include "design_%s.h"' % form_class,
        "",
        '#include "win32form.h"',
        "",
        "namespace design {",
        "",
        "namespace {",
        "",
        "using qv::win32::ControlDesign;",
        "using qv::win32::ControlKind;",
        "",
    ]
    for c in design["controls"]:
        if c["items"]:
            lines.append("const char* const k%sItems[] = {%s};" %
                         (c["name"], ", ".join(c_string(i) for i in c["items"])))
    lines.append("")
    lines.append("const ControlDesign kControls[] = {")
    for c in design["controls"]:
        fields = [(".kind", "ControlKind::" + c["kind"]), (".name", c_string(c["name"]))]

        def field(key, value, default, text):
            if value != default:
                fields.append(("." + key, text))

        def string(key, default=""):
            field(key, c[key], default, c_string(c[key]))

        def number(key, default=0):
            field(key, c[key], default, str(c[key]))

        def flag(key, default):
            field(key, c[key], default, str(c[key]).lower())

        string("parent")
        for key in ("x", "y", "width", "height"):
            fields.append(("." + key, str(c[key])))
        string("caption")
        string("hint")
        number("fontHeight")
        field("color", c["color"], -1, "0x%06X" % c["color"] if c["color"] >= 0 else "-1")
        flag("visible", True)
        flag("enabled", True)
        flag("autoSize", False)
        if c["items"]:
            fields.append((".items", "k%sItems" % c["name"]))
            fields.append((".itemCount", str(len(c["items"]))))
        string("link")
        string("mask")
        string("filter")
        number("itemHeight")
        flag("wantReturns", True)
        flag("multiSelect", False)
        flag("scrollBars", False)
        flag("wrap", True)
        if c["picture"]:
            fields.append((".picture", c_string(resource_name(c["picture"]))))
        number("pictureSize")
        number("tabOrder", -1)
        lines.append("    {" + ",\n     ".join("%s = %s" % f for f in fields) + "},")
    lines += [
        "};",
        "",
        "const qv::win32::FormDesign kForm = {",
        "    .name = %s," % c_string(design["name"]),
        "    .caption = %s," % c_string(design["caption"]),
        "    .x = %d," % design["x"],
        "    .y = %d," % design["y"],
        "    .width = %d," % design["width"],
        "    .height = %d," % design["height"],
        "    .maximizeButton = %s," % str(design["maximize"]).lower(),
        "    .fontName = %s," % c_string(design["fontName"]),
        "    .fontHeight = %d," % design["fontHeight"],
        "    .icon = %s," % c_string(resource_name(design["icon"]) if design["icon"] else ""),
        "    .controls = kControls,",
        "    .controlCount = %d};" % len(design["controls"]),
        "",
        "}  // namespace",
        "",
        "std::unique_ptr<qv::ui::FormImpl> %s(qv::ui::Form& owner) {" % form_class,
        "  return qv::win32::MakeForm(owner, kForm);",
        "}",
        "",
        "}  // namespace design",
        "",
    ]
    text = "\n".join(lines)
    if os.path.exists(out_path):
        with open(out_path, encoding="utf-8") as f:
            if f.read() == text:
                return
    with open(out_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


def main(argv):
    if len(argv) == 5 and argv[1] == "cpp":
        write_cpp(read(argv[2]), argv[3], argv[4], argv[2])
    elif len(argv) == 3 and argv[1] == "pictures":
        for name, picture in pictures(read(argv[2])).items():
            print("%s=%s" % (name, picture))
    else:
        fail("usage: ui2win32.py cpp <form.ui> <Form class> <out.cpp> | pictures <form.ui>")


if __name__ == "__main__":
    main(sys.argv)

#!/usr/bin/python3
"""Writes a C++ source that holds one file's bytes as a string_view.

usage: embed_file.py <input> <output.cpp> <qualified name>
The name is declared `extern const std::string_view` in its namespace by the code that uses it.
"""
import sys


def main() -> int:
    src, out, name = sys.argv[1:4]
    ns, _, var = name.rpartition("::")
    data = open(src, "rb").read()
    lines = []
    for i in range(0, len(data), 20):
        lines.append("".join("\\x%02x" % b for b in data[i : i + 20]))
    body = "\n".join('    "%s"' % line for line in lines) or '    ""'
    text = (
        "// Generated from %s; do not edit.\n"
        "#include <string_view>\n\n"
        "namespace %s {\n"
        "extern const std::string_view %s;\n"
        "const std::string_view %s(\n%s,\n    %d);\n"
        "}  // namespace %s\n" % (src, ns, var, var, body, len(data), ns)
    )
    with open(out + ".tmp", "w") as f:
        f.write(text)
    import os

    os.replace(out + ".tmp", out)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the model classes of a generated REST client from a field table.

    genmodels.py --table FILE --namespace NS --prefix PFX --include-dir DIR --out OUTDIR
    genmodels.py --table FILE --prefix PFX --list

The table holds one block per model:

    model PXC_Response
        code      int32
        message   string
        results   list PXC_ResponseWrapper
        note      string optional
        name      string nonempty

Field types: string, date, datetime, int32, double, bool, the name of another
model (a nested model) or "list" and a model name. A field marked "optional"
does not take part in the model's isValid; a string field marked "nonempty"
takes part by its text, which must not be empty, whatever its flags say (a
request filled through its setters is then valid). Lines starting with # are
comments.

Besides one header and source per model, it writes the base class
<PFX>Object and <PFX>Helpers (the client's value helpers with its own
date-time settings).
"""
import argparse
import os
import sys

SCALARS = {
    "string": ("QString", None),
    "date": ("QDate", None),
    "datetime": ("QDateTime", None),
    "int32": ("qint32", "0"),
    "double": ("double", "0.0"),
    "bool": ("bool", "false"),
}


class Field:
    def __init__(self, key, kind, model, rule):
        self.key = key
        self.kind = kind  # "scalar", "model" or "list"
        self.model = model  # the scalar type name or the model name
        self.rule = rule  # "required", "optional" or "nonempty"

    @property
    def camel(self):
        return "".join(part[:1].upper() + part[1:] for part in self.key.split("_") if part)

    @property
    def cpp_type(self):
        if self.kind == "scalar":
            return SCALARS[self.model][0]
        if self.kind == "list":
            return "QList<%s>" % self.model
        return self.model

    @property
    def member(self):
        return "m_" + self.key

    @property
    def param_type(self):
        if self.kind == "scalar" and self.model in ("int32", "double", "bool"):
            return self.cpp_type
        return "const %s &" % self.cpp_type


def read_table(path):
    models = []
    with open(path, encoding="utf-8") as table:
        for number, raw in enumerate(table, 1):
            line = raw.split("#", 1)[0].strip()
            if not line:
                continue
            words = line.split()
            if words[0] == "model" and len(words) == 2:
                models.append((words[1], []))
                continue
            if not models:
                sys.exit("%s:%d: a field before the first model" % (path, number))
            rule = "required"
            if words[-1] in ("optional", "nonempty"):
                rule = words[-1]
                words = words[:-1]
            if len(words) == 2 and words[1] in SCALARS:
                field = Field(words[0], "scalar", words[1], rule)
            elif len(words) == 3 and words[1] == "list":
                field = Field(words[0], "list", words[2], rule)
            elif len(words) == 2:
                field = Field(words[0], "model", words[1], rule)
            else:
                sys.exit("%s:%d: cannot read %r" % (path, number, raw.rstrip()))
            if rule == "nonempty" and field.model != "string":
                sys.exit("%s:%d: only a string field can be nonempty" % (path, number))
            models[-1][1].append(field)
    names = {name for name, _ in models}
    for name, fields in models:
        for field in fields:
            if field.kind != "scalar" and field.model not in names:
                sys.exit("%s: %s.%s names the unknown model %s" % (path, name, field.key, field.model))
    return models


def write(path, text):
    with open(path, "w", encoding="utf-8") as new:
        new.write(text)


def banner(args):
    return "// Written by cloud/runtime/genmodels.py from %s; do not edit.\n" % args.table_name


def object_files(args):
    p, ns, inc = args.prefix, args.namespace, args.include_dir
    header = banner(args) + """#pragma once

#include <QJsonObject>
#include <QString>

namespace %(ns)s {

// The base of every model of this client. Models override all six
// operations; the base alone keeps the object it was given.
class %(p)sObject
{
public:
    %(p)sObject() = default;
    %(p)sObject(const %(p)sObject &) = default;
    %(p)sObject &operator=(const %(p)sObject &) = default;
    virtual ~%(p)sObject();

    virtual QJsonObject asJsonObject() const;
    // Compact JSON text.
    virtual QString asJson() const;
    virtual void fromJson(const QString &json);
    virtual void fromJsonObject(QJsonObject json);
    virtual bool isSet() const;
    virtual bool isValid() const;

private:
    QJsonObject jObj;
};

} // namespace %(ns)s
""" % locals()
    source = banner(args) + """#include "%(inc)s/%(p)sObject.h"

#include "cloud/runtime/ValueHelpers.h"

#include <QJsonDocument>

namespace %(ns)s {

%(p)sObject::~%(p)sObject() = default;

QJsonObject %(p)sObject::asJsonObject() const
{
    return jObj;
}

QString %(p)sObject::asJson() const
{
    return QString::fromUtf8(QJsonDocument(jObj).toJson(QJsonDocument::Compact));
}

void %(p)sObject::fromJson(const QString &json)
{
    jObj = restruntime::parseJsonObject(json);
}

void %(p)sObject::fromJsonObject(QJsonObject json)
{
    jObj = json;
}

bool %(p)sObject::isSet() const
{
    return false;
}

bool %(p)sObject::isValid() const
{
    return true;
}

} // namespace %(ns)s
""" % locals()
    return {p + "Object.h": header, p + "Object.cpp": source}


def helper_files(args):
    p, ns, inc = args.prefix, args.namespace, args.include_dir
    header = banner(args) + """#pragma once

#include "cloud/runtime/ValueHelpers.h"

namespace %(ns)s {

// This client's date-time settings: empty, so date-times are ISO 8601.
restruntime::DateTimeSettings &%(p)sDateTimeSettings();

using restruntime::fromJsonValue;
using restruntime::fromStringValue;
using restruntime::toJsonValue;
using restruntime::toStringValue;

QJsonValue toJsonValue(const QDateTime &value);
bool fromJsonValue(QDateTime &value, const QJsonValue &json);
QString toStringValue(const QDateTime &value);

} // namespace %(ns)s
""" % locals()
    source = banner(args) + """#include "%(inc)s/%(p)sHelpers.h"

namespace %(ns)s {

restruntime::DateTimeSettings &%(p)sDateTimeSettings()
{
    static restruntime::DateTimeSettings *settings = new restruntime::DateTimeSettings;
    return *settings;
}

QJsonValue toJsonValue(const QDateTime &value)
{
    return restruntime::toJsonValue(value, %(p)sDateTimeSettings());
}

bool fromJsonValue(QDateTime &value, const QJsonValue &json)
{
    return restruntime::fromJsonValue(value, json, %(p)sDateTimeSettings());
}

QString toStringValue(const QDateTime &value)
{
    return restruntime::toStringValue(value, %(p)sDateTimeSettings());
}

} // namespace %(ns)s
""" % locals()
    return {p + "Helpers.h": header, p + "Helpers.cpp": source}


def model_files(args, name, fields):
    p, ns, inc = args.prefix, args.namespace, args.include_dir
    includes = sorted({'#include "%s/%s.h"' % (inc, f.model) for f in fields if f.kind != "scalar"})
    qt = sorted({"<QJsonObject>", "<QString>"} | {"<%s>" % f.cpp_type for f in fields if f.kind == "scalar" and f.cpp_type.startswith("Q")}
                | ({"<QList>"} if any(f.kind == "list" for f in fields) else set()))
    h = [banner(args), "#pragma once\n\n", '#include "%s/%sObject.h"\n' % (inc, p)]
    h += [line + "\n" for line in includes]
    h += ["\n"] + ["#include %s\n" % q for q in qt]
    h.append("\nnamespace %s {\n\nclass %s : public %sObject\n{\npublic:\n" % (ns, name, p))
    h.append("    %s();\n    explicit %s(const QString &json);\n" % (name, name))
    h.append("    %s(const %s &) = default;\n    %s &operator=(const %s &) = default;\n    ~%s() override;\n\n"
             % (name, name, name, name, name))
    h.append("    QJsonObject asJsonObject() const override;\n    QString asJson() const override;\n"
             "    void fromJson(const QString &json) override;\n    void fromJsonObject(QJsonObject json) override;\n"
             "    bool isSet() const override;\n    bool isValid() const override;\n")
    for f in fields:
        h.append("\n    %s get%s() const;\n" % (f.cpp_type, f.camel))
        h.append("    void set%s(%s%s);\n" % (f.camel, f.param_type, f.key if f.param_type.endswith("&") else " " + f.key))
        h.append("    bool is_%s_Set() const;\n    bool is_%s_Valid() const;\n" % (f.key, f.key))
    h.append("\nprivate:\n")
    for f in fields:
        default = SCALARS[f.model][1] if f.kind == "scalar" else None
        h.append("    %s %s%s;\n" % (f.cpp_type, f.member, " = " + default if default else ""))
        h.append("    bool %s_isSet = false;\n    bool %s_isValid = false;\n" % (f.member, f.member))
    h.append("};\n\n} // namespace %s\n" % ns)

    c = [banner(args), '#include "%s/%s.h"\n\n#include "%s/%sHelpers.h"\n\n' % (inc, name, inc, p)]
    c.append("namespace %s {\n\n" % ns)
    c.append("%s::%s() = default;\n\n%s::%s(const QString &json)\n{\n    %s::fromJson(json);\n}\n\n%s::~%s() = default;\n\n"
             % (name, name, name, name, name, name, name))
    c.append("QString %s::asJson() const\n{\n    return restruntime::indentedJson(asJsonObject());\n}\n\n" % name)
    c.append("void %s::fromJson(const QString &json)\n{\n    %s::fromJsonObject(restruntime::parseJsonObject(json));\n}\n\n"
             % (name, name))
    c.append("void %s::fromJsonObject(QJsonObject json)\n{\n" % name)
    for f in fields:
        c.append('    {\n        const QJsonValue value = json.value(QStringLiteral("%s"));\n' % f.key)
        if f.kind == "list":
            c.append("        %s_isValid = restruntime::fromJsonArray(%s, value);\n" % (f.member, f.member))
        else:
            c.append("        %s_isValid = fromJsonValue(%s, value);\n" % (f.member, f.member))
        c.append("        %s_isSet = !value.isNull() && !value.isUndefined() && %s_isValid;\n    }\n" % (f.member, f.member))
    c.append("}\n\n")
    c.append("QJsonObject %s::asJsonObject() const\n{\n    QJsonObject object;\n" % name)
    for f in fields:
        if f.kind == "scalar":
            c.append('    if (%s_isSet)\n        object.insert(QStringLiteral("%s"), toJsonValue(%s));\n' % (f.member, f.key, f.member))
        elif f.kind == "model":
            c.append('    if (%s.isSet())\n        object.insert(QStringLiteral("%s"), toJsonValue(%s));\n' % (f.member, f.key, f.member))
        else:
            c.append('    if (!%s.isEmpty())\n        object.insert(QStringLiteral("%s"), restruntime::toJsonArray(%s));\n'
                     % (f.member, f.key, f.member))
    c.append("    return object;\n}\n\n")
    tests = []
    for f in fields:
        tests.append({"scalar": "%s_isSet", "model": "%s.isSet()", "list": "!%s.isEmpty()"}[f.kind] % f.member)
    c.append("bool %s::isSet() const\n{\n    return %s;\n}\n\n" % (name, "\n        || ".join(tests) or "false"))
    valid = [("!%s.isEmpty()" if f.rule == "nonempty" else "%s_isValid") % f.member
             for f in fields if f.rule != "optional"]
    c.append("bool %s::isValid() const\n{\n    return %s;\n}\n" % (name, "\n        && ".join(valid) or "true"))
    for f in fields:
        c.append("\n%s %s::get%s() const\n{\n    return %s;\n}\n" % (f.cpp_type, name, f.camel, f.member))
        c.append("\nvoid %s::set%s(%s%s)\n{\n    %s = %s;\n    %s_isSet = true;\n}\n"
                 % (name, f.camel, f.param_type, f.key if f.param_type.endswith("&") else " " + f.key, f.member, f.key, f.member))
        c.append("\nbool %s::is_%s_Set() const\n{\n    return %s_isSet;\n}\n" % (name, f.key, f.member))
        c.append("\nbool %s::is_%s_Valid() const\n{\n    return %s_isValid;\n}\n" % (name, f.key, f.member))
    c.append("\n} // namespace %s\n" % ns)
    return {name + ".h": "".join(h), name + ".cpp": "".join(c)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--table", required=True)
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--namespace")
    parser.add_argument("--include-dir")
    parser.add_argument("--out")
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    models = read_table(args.table)
    names = [args.prefix + "Object", args.prefix + "Helpers"] + [name for name, _ in models]
    if args.list:
        print(";".join(n + ext for n in names for ext in (".h", ".cpp")))
        return
    args.table_name = os.path.basename(args.table)
    os.makedirs(args.out, exist_ok=True)
    files = {}
    files.update(object_files(args))
    files.update(helper_files(args))
    for name, fields in models:
        files.update(model_files(args, name, fields))
    for file_name, text in files.items():
        write(os.path.join(args.out, file_name), text)


if __name__ == "__main__":
    main()

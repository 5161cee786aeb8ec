// One side of the Minfos SOAP reading benchmark (bench/minfossoap.sh):
//
//   minfossoapbench client <scripts> <replies>
//       <replies> GetScripts calls through the generated Script client to a
//       SOAP service on loopback whose reply carries <scripts> scripts with
//       all their members; every script is read into Script::Script;
//   minfossoapbench raw <scripts> <replies>
//       the same requests and reply bytes over a bare QNetworkAccessManager,
//       read in one QXmlStreamReader pass into plain records of the same
//       values;
//   minfossoapbench empty <scripts> <replies>
//       only the service with its reply built (the memory baseline).
//
// Prints reply_bytes=<size> per_reply_ms=<median of the calls> and checks
// that every reply gave <scripts> scripts.
#include "minfos/soap/Script.h"
#include "minfos/soap/SoapConnection.h"
#include "tests/support/FakeSoapServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Measures fetching and decoding one synthetic reply in either of two ways, inside a single
// process that also hosts the service. The members table drives both ends: replyBody walks it to
// write each script, with valueFor making the text from the member's kind and the script's index,
// and readRaw walks the same table to recognise and convert what comes back. main builds the reply
// once and registers it under this action before any request, then calls one lambda for the
// warm-up and for each timed round, comparing the script count each time.
const QByteArray action = "http://tempuri.org/IScriptService/GetScripts";

// Picks both the text valueFor writes and the conversion readRaw applies, so a new kind needs a
// look at both switches. In readRaw, Text and Type share the default branch and stay strings.
enum class Kind { Text, Int, Long, Bool, Decimal, Date, Type, Rule };

struct Member {
    const char *name;
    Kind kind;
};

// A member's position here is also its slot in PlainScript's arrays, so the size must change in
// both places together. An entry too few would still compile and leave a null name at the end.
constexpr std::array<Member, 48> members{{
    {"AuthorityNumber", Kind::Text}, {"AuthorityRequired", Kind::Bool}, {"Code", Kind::Int},
    {"CustomerCode", Kind::Int}, {"Description", Kind::Text}, {"DispensedDate", Kind::Date},
    {"DispensedQuantity", Kind::Int}, {"DispenserCode", Kind::Int}, {"ExpiryDate", Kind::Date},
    {"ExternallyPacked", Kind::Bool}, {"FacilityCode", Kind::Text}, {"GovernmentPayment", Kind::Decimal},
    {"IsDaaPackedOnSite", Kind::Bool}, {"IsDeferred", Kind::Bool}, {"IsDeleted", Kind::Bool},
    {"IsExtemporaneous", Kind::Bool}, {"IsGstIncluded", Kind::Bool}, {"IsMedChart", Kind::Bool},
    {"IsOwing", Kind::Bool}, {"IsPaperless", Kind::Bool}, {"Mnpn", Kind::Int}, {"NonPacked", Kind::Bool},
    {"NumberOfRepeats", Kind::Int}, {"OriginalPharmacyApprovalNumber", Kind::Text},
    {"OriginalScriptNumber", Kind::Text}, {"PatientPrice", Kind::Decimal}, {"PbsCode", Kind::Text},
    {"PharmacistCode", Kind::Int}, {"PharmacistInitials", Kind::Text}, {"PrescriberCode", Kind::Int},
    {"PreviousRepeatScriptCode", Kind::Int}, {"PrimaryBarcode", Kind::Text}, {"ProductCode", Kind::Int},
    {"RecallCode", Kind::Text}, {"RepeatToken", Kind::Text}, {"SafetyNetAmount", Kind::Decimal},
    {"SafetyNetNDayRuleScript", Kind::Rule}, {"ScriptDate", Kind::Date}, {"ScriptInstructions", Kind::Text},
    {"ScriptNumber", Kind::Text}, {"ScriptToken", Kind::Text}, {"ScriptType", Kind::Type}, {"Sig", Kind::Text},
    {"Status", Kind::Text}, {"StreamlinedAuthorityCode", Kind::Text}, {"Tag", Kind::Long},
    {"TimesDispensed", Kind::Int}, {"WholesaleCost", Kind::Decimal},
}};

// The value depends only on kind and index, so each run sends the same bytes. For i = 7,
// Description gives "Descri-7", a Bool "true", a Decimal "7.50" and a Type "Pbs", since 7 % 3 is
// 1.
QByteArray valueFor(const Member &member, int i)
{
    switch (member.kind) {
    case Kind::Text: return QByteArray(member.name).left(6) + "-" + QByteArray::number(i);
    case Kind::Int: return QByteArray::number(1000 + i);
    // Starts above the 32-bit range, so a reader must keep 64 bits to hold it.
    case Kind::Long: return QByteArray::number(Q_INT64_C(5000000000) + i);
    case Kind::Bool: return i % 2 ? "true" : "false";
    case Kind::Decimal: return QByteArray::number(i % 100) + ".50";
    // The minute runs from 10 to 59, which keeps it two digits and the ISO date valid for any
    // script index.
    case Kind::Date: return "2026-03-01T09:" + QByteArray::number(10 + i % 50) + ":00";
    case Kind::Type: return i % 3 == 0 ? "Private" : (i % 3 == 1 ? "Pbs" : "Rpbs");
    // This is markup, not text: it relies on the prefix "a" that replyBody binds, and on replyBody
    // inserting values without escaping them.
    case Kind::Rule: return "<a:Applies>true</a:Applies><a:Days>20</a:Days>";
    }
    return {};
}

QByteArray replyBody(int scripts)
{
    QByteArray body = "<GetScriptsResponse xmlns=\"http://tempuri.org/\"><GetScriptsResult "
                      "xmlns:a=\"http://schemas.datacontract.org/2004/07/NuPro.Midas.Services.EntityServices.Script\" "
                      "xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\">";
    for (int i = 0; i < scripts; ++i) {
        body += "<a:Script>";
        for (const Member &member : members)
            body += QByteArray("<a:") + member.name + '>' + valueFor(member, i) + "</a:" + member.name + '>';
        body += "</a:Script>";
    }
    return body + "</GetScriptsResult></GetScriptsResponse>";
}

// What the raw pass keeps of a script: the same values the generated
// contract holds, converted the same way.
struct PlainScript {
    // Three parallel arrays indexed by position in members; a member fills at most one slot, in
    // the array its kind calls for.
    std::array<QString, 48> texts;
    std::array<qint64, 48> numbers{};
    std::array<QDateTime, 48> dates;
};

// Returns the number of Script elements opened, or -1 when the XML is malformed or cut short,
// which the caller's count check then rejects.
int readRaw(const QByteArray &bytes)
{
    // Built on the first call only, which is the warm-up, so its cost stays out of the timed
    // rounds.
    static const QHash<QString, int> index = [] {
        QHash<QString, int> result;
        for (int i = 0; i < int(members.size()); ++i)
            result.insert(QString::fromLatin1(members[std::size_t(i)].name), i);
        return result;
    }();
    std::vector<PlainScript> scripts;
    QXmlStreamReader reader(bytes);
    int depth = 0;
    int scriptDepth = -1;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            ++depth;
            // A Script element inside an open script does not start another record. reader.name()
            // is the local name, so the prefix "a" plays no part.
            if (reader.name() == u"Script" && scriptDepth < 0) {
                scripts.emplace_back();
                scriptDepth = depth;
            } else if (scriptDepth >= 0 && depth == scriptDepth + 1) {
                // Only direct children of the script are looked up: with Script at depth 5, those
                // at depth 6. An unknown name is passed over, and its end tag later takes depth
                // back down.
                const int i = index.value(reader.name().toString(), -1);
                if (i < 0)
                    continue;
                const Member &member = members[std::size_t(i)];
                // readElementText would skip the children and return no text of theirs. Left
                // alone, they lie at scriptDepth + 2 and match neither branch, while their end
                // tags keep depth balanced.
                if (member.kind == Kind::Rule)
                    continue; // its two children are read as they come
                const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
                // readElementText has already consumed the end tag, so the end branch below never
                // sees it. Without this step depth would grow with each member and the following
                // ones would no longer be at scriptDepth + 1.
                --depth;
                PlainScript &script = scripts.back();
                switch (member.kind) {
                case Kind::Int:
                case Kind::Long: script.numbers[std::size_t(i)] = text.toLongLong(); break;
                case Kind::Bool: script.numbers[std::size_t(i)] = text == u"true"; break;
                // Kept as whole hundredths: "42.50" becomes 4250.
                case Kind::Decimal: script.numbers[std::size_t(i)] = qint64(text.toFloat() * 100); break;
                case Kind::Date: script.dates[std::size_t(i)] = QDateTime::fromString(text, Qt::ISODate); break;
                default: script.texts[std::size_t(i)] = text; break;
                }
            }
        } else if (reader.isEndElement()) {
            // Compared before the decrement, because depth still counts the element that is
            // closing.
            if (depth == scriptDepth)
                scriptDepth = -1;
            --depth;
        }
    }
    return reader.hasError() ? -1 : int(scripts.size());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = app.arguments().value(1);
    const int scripts = app.arguments().value(2, QStringLiteral("300")).toInt();
    const int replies = app.arguments().value(3, QStringLiteral("20")).toInt();
    if (mode != u"client" && mode != u"raw" && mode != u"empty") {
        std::fprintf(stderr, "usage: minfossoapbench client|raw|empty <scripts> <replies>\n");
        return 2;
    }

    tvtest::FakeSoapServer server;
    const auto reply = tvtest::FakeSoapServer::envelope(replyBody(scripts));
    server.setReply(action, reply);
    // Leaves only after the reply is built and handed to the server, so the baseline includes that
    // memory but no client or request.
    if (mode == u"empty") {
        std::printf("reply_bytes=%lld per_reply_ms=0\n", qint64(reply.body.size()));
        return 0;
    }

    const Minfos::SoapConnection connection{.baseUrl = server.baseUrl(), .user = {}, .password = {}, .timeout = 60s};
    auto client = connection.create<Script::ScriptService>(u"Script/ScriptService");
    // One manager serves all the raw calls, so it can reuse its connection between them.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(connection.endPoint(u"Script/ScriptService")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml;charset=utf-8"));
    // SOAP 1.1 has the action as a quoted string in this header.
    request.setRawHeader("SoapAction", '"' + action + '"');
    Script::ArrayOfint codes;
    codes.setInt({1, 2, 3});
    Script::GetScriptsRequest contract;
    contract.setScriptCodes(codes);
    Script::TNS__GetScripts parameters;
    parameters.setRequest(contract);
    const QByteArray requestBody = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                                   "<s:Body><GetScripts xmlns=\"http://tempuri.org/\"/></s:Body></s:Envelope>";

    // Makes one blocking call and returns the scripts read, so a timed round covers the request,
    // the transfer and the decoding.
    auto once = [&]() -> int {
        if (mode == u"client") {
            const auto response = client->getScripts(parameters);
            return int(response.getScriptsResult().script().size());
        }
        QNetworkReply *answer = network.post(request, requestBody);
        QEventLoop loop;
        // The finished signal comes from the event loop, so connecting after post does not miss
        // it.
        QObject::connect(answer, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray bytes = answer->readAll();
        // The bytes are already copied out. The deletion is carried out when an event loop next
        // runs, normally in the following call.
        answer->deleteLater();
        return readRaw(bytes);
    };

    // Connection set-up and other first-use costs fall on this call, which is not added to times.
    if (once() != scripts) { // warm-up, and a check that the reading works
        std::fprintf(stderr, "minfossoapbench: %s did not read %d scripts\n", qPrintable(mode), scripts);
        return 1;
    }
    std::vector<double> times;
    for (int i = 0; i < replies; ++i) {
        QElapsedTimer clock;
        clock.start();
        const int read = once();
        times.push_back(double(clock.nsecsElapsed()) / 1e6);
        if (read != scripts) {
            std::fprintf(stderr, "minfossoapbench: reply %d gave %d scripts\n", i, read);
            return 1;
        }
    }
    // For 20 replies the middle element is index 10, the eleventh fastest: the upper of the two
    // middle values, not their mean.
    std::ranges::sort(times);
    std::printf("reply_bytes=%lld per_reply_ms=%.3f\n", qint64(reply.body.size()), times[times.size() / 2]);
    return 0;
}

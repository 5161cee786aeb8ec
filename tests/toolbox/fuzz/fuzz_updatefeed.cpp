// Coverage-guided fuzzing of the update check's reading of a feed's
// "releases.json", from a local feed folder as the program reads one. The
// feed decides which package is fetched and under which name it is stored.
// Besides crashing, hanging or tripping a sanitizer, the run fails when an
// update is offered with a file name that is not a plain name, a SHA-256
// that is not 64 hex digits, a version that does not read or is the running
// one, a downgrade flag that does not match the versions, or a failure
// comes without a text.
#include "toolbox/vpkc/vpkc.h"

#include "tests/support/FuzzApplication.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QVersionNumber>

#include <cstdint>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

const char running[] = "1.13.20";
vpkc_update_manager_t *manager = nullptr;
QString document;

bool isPlainName(const QString &name)
{
    return !name.isEmpty() && name != "."_L1 && name != ".."_L1 && !name.contains(u'/') && !name.contains(u'\\')
           && !name.contains(QChar(0));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    tvtest::startFuzzApplication(argc, argv);
    // The fuzzer's working folder is its own; the feed lives beside the corpus.
    const QString folder = QDir::current().absoluteFilePath(u"feed"_s);
    QDir().mkpath(folder);
    document = folder + u"/releases.json"_s;
    vpkc::setCurrentVersion(running);
    if (!vpkc_new_update_manager(folder.toUtf8().constData(), nullptr, nullptr, &manager))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QFile file(document);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
        std::abort();
    file.close();

    vpkc_update_info_t update{};
    switch (vpkc_check_for_updates(manager, &update)) {
    case 0: {
        static const QRegularExpression sha256(u"^[0-9a-f]{64}$"_s);
        const vpkc_asset_t &asset = update.TargetFullRelease;
        const QVersionNumber version = QVersionNumber::fromString(QString::fromUtf8(asset.Version));
        if (!asset.PackageId || !*asset.PackageId || version.isNull() || QString::fromUtf8(asset.Version) == running
            || !isPlainName(QString::fromUtf8(asset.FileName)) || !sha256.match(QString::fromUtf8(asset.SHA256)).hasMatch()
            || update.IsDowngrade != (version < QVersionNumber::fromString(QString::fromLatin1(running))))
            std::abort();
        vpkc_free_update_info(&update);
        break;
    }
    case 1:
        break;
    default:
        if (vpkc_get_last_error(nullptr, 0) <= 1)
            std::abort();
        break;
    }
    return 0;
}

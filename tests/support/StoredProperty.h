#pragma once

#include "backend/settings/SettingsStore.h"

#include <QMetaProperty>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QVariant>

#include <functional>

namespace tvtest {

// A settings-backed property's setter: writing the current value again
// neither signals nor stores; a new value signals once and lands under
// `settingsKey` (read back through `readStored`, e.g. a decipher, when the
// stored text is not the value's own); writing it once more signals nothing.
// Header-only: the caller links the settings store already.
inline void checkStoredProperty(QObject &object, const QByteArray &property, const QString &settingsKey,
                                const QVariant &value,
                                const std::function<QString(const QString &)> &readStored = {})
{
    const QMetaObject *type = object.metaObject();
    const QMetaProperty meta = type->property(type->indexOfProperty(property.constData()));
    QVERIFY2(meta.isValid(), property.constData());
    QSignalSpy changed(&object, meta.notifySignal());
    auto settings = tv::settings::open();

    QVERIFY(meta.write(&object, object.property(property.constData())));
    QCOMPARE(changed.count(), 0);
    settings->sync();
    QVERIFY(!settings->contains(settingsKey));

    QVERIFY(meta.write(&object, value));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(object.property(property.constData()), value);
    settings->sync();
    const QString stored = settings->value(settingsKey).toString();
    if (readStored) {
        QVERIFY(stored != value.toString());
        QCOMPARE(readStored(stored), value.toString());
    } else {
        QCOMPARE(stored, value.toString());
    }
    QVERIFY(meta.write(&object, value));
    QCOMPARE(changed.count(), 1);
}

} // namespace tvtest

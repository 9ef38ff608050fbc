#pragma once

#include "platform/Export.h"

#include <QObject>

// The document of the explorer frames: holds nothing; each frame owns one so
// that the frame/view pairs have the object the design pairs them with.
class VELMORA_CORE_EXPORT CFenwoldDoc : public QObject {
    Q_OBJECT
public:
    explicit CFenwoldDoc(QObject* parent = nullptr);
    ~CFenwoldDoc() override;

    // A new (empty) document: always succeeds.
    virtual bool OnNewDocument();
};

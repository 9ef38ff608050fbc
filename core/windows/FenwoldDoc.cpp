/*
 * A QObject standing for a document without content; creating one always succeeds.
 */
#include "core/windows/FenwoldDoc.h"

CFenwoldDoc::CFenwoldDoc(QObject* parent) : QObject(parent) {}

CFenwoldDoc::~CFenwoldDoc() = default;

bool CFenwoldDoc::OnNewDocument()
{
    return true;
}

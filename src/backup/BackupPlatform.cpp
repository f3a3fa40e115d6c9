/*
 * Links the archive component to the program: events are processed only on the application
 * object's thread, the flags file sits in the program directory, and log text goes to LogMessage.
 */
#include "backup/BackupPlatform.h"

#include "foundation/SharedServices.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QThread>

void BackupProcessMessages() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread())
        QCoreApplication::processEvents();
}

std::string DefaultArchiveFlagsFile() {
    return ProgramDirectory() + "ArchiveFlags.lst";
}

void BackupLog(const std::string& text) {
    LogMessage(text);
}

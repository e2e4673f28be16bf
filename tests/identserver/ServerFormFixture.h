// The ident server's window made as the program makes it, on a test's own settings file and tray.
#pragma once

#include "identserver/IdentServer.h"
#include "platform/forms/Application.h"
#include "taskicon/TaskIcon.h"
#include "tests/support/BoxRecorder.h"
#include "tests/support/CountingFileCalls.h"
#include "tests/support/FileContent.h"
#include "tests/support/RecordingTrayShell.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

class ServerFormFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Application().Title = QStringLiteral("Ident Server");
        Application().ShowMainForm = true;
    }

    void writeSettings(const QByteArray& content) const { ASSERT_TRUE(WriteFile(path, content)); }
    QByteArray settings() const { return FileContent(path); }
    // Makes the form as the program does, on this test's settings file, tray and a free port.
    void start()
    {
        IdentSettingsSetup setup{path, &tray, "0"};
        setup.fileCalls = &fileCalls;
        form = std::make_unique<TIdentSettings>(nullptr, setup);
    }
    bool inTray() const { return tray.shows(form->TaskIcon1->Handle(), 0); }
    QString tip() const { return tray.icons().at({form->TaskIcon1->Handle(), 0}).szTip; }

    BoxRecorder boxes;
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("ident-server.INI"));
    RecordingTrayShell tray;
    CountingFileCalls fileCalls; // the settings file's, counted
    std::unique_ptr<TIdentSettings> form;
};

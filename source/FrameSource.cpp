/*
 * Chooses between the platform's transport and a simulated one, and can write down what the
 * simulated one was sent. The parsed option decides: not requested gives the platform transport,
 * requested without a file gives one default simulated frame, and a file replaces that default
 * with the frames it describes.
 */
#include "source/FrameSource.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "device/PlatformTransport.h"
#include "formats/OutputFile.h"
#include "formats/ReportLog.h"
#include "simulator/SimConfig.h"
#include "simulator/SimulatedFrame.h"
#include "source/CommandLine.h"
#include "source/ExitStatus.h"

bool ParseSimulateOption(QStringList& args, SimulateOption& option, QString& error) {
    FileOption taken;
    if (!TakeFileOption(args, QStringLiteral("--simulate"), OptionFile::Optional,
                        QStringLiteral("--simulate= needs a file name"), taken, error))
        return false;
    option.requested = taken.requested;
    option.file = taken.file;
    return true;
}

// error and status are written only on failure, so on success the caller's values stand.
std::unique_ptr<IHidTransport> CreateTransport(const SimulateOption& option, QString& error, int& status) {
    if (!option.requested) return std::make_unique<CPlatformTransport>();
    std::vector<SimFrameConfig> frames{SimFrameConfig{}};
    if (!option.file.isEmpty()) {
        // Checked before loading so that a missing file and a malformed one end in different exit
        // statuses.
        if (!InputFileReadable(option.file, error)) {
            status = kExitMissingFile;
            return nullptr;
        }
        std::string loadError;
        auto loaded = LoadSimConfig(NameToBytes(option.file).toStdString(), loadError);
        if (!loaded) {
            // The message names the file by its bytes: kept, so that the refusal shows them as \xNN.
            error = NameFromBytes(QByteArray::fromStdString(loadError));
            status = kExitBadSimulatorFile;
            return nullptr;
        }
        frames = std::move(*loaded);
    }
    return std::make_unique<CSimulatedTransport>(std::move(frames));
}

// Writes the feature log as it stands at the call and replaces the file's earlier content, so a
// call made before the last feature report misses what follows.
void WriteSimulatorTraceIfAsked(IHidTransport& transport) {
    const char* path = std::getenv("VIRESKAN_SIMULATOR_TRACE");
    auto* simulated = dynamic_cast<CSimulatedTransport*>(&transport);
    // Returns before the file is opened, because opening truncates it. The cast gives null for a
    // transport that is not simulated.
    if (!path || !*path || !simulated) return;
    // Binary: the same bytes on every system ("\n" ends a line on Windows too).
    std::ofstream out(path, std::ios::trunc | std::ios::binary);
    for (const CSimulatedTransport::FeatureLogEntry& e : simulated->FeatureLog())
        out << (e.isSet ? "set " : "get ") << FormatHexBytes(e.bytes.data(), e.bytes.size()) << '\n';
}

// The one place where the processor meets its editor, so that a build of the
// processor alone (the state fuzzer) can leave the editor out.

#include "editor/SorbaneEditor.h"
#include "processor/SorbaneProcessor.h"

namespace velmora::sorbane
{

juce::AudioProcessorEditor* SorbaneProcessor::createEditor()
{
    return new SorbaneEditor (*this);
}

} // namespace velmora::sorbane

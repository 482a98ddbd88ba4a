// On Windows a test always has a desktop to open windows on: nothing to prepare.

namespace sorbane_test
{

bool prepareDisplayForEditors()
{
    return true;
}

} // namespace sorbane_test

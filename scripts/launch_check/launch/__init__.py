# A stand-in for ROS 2 Humble's launch package, for checking our launch files where ROS 2 is
# absent (Debian has no python3-launch). It holds only the names our launch files use, with
# Humble's keyword names, and refuses anything else: an unknown keyword is a TypeError, as it
# is in Humble. It evaluates a description against launch configurations instead of running it.
# Checked against ros2/launch's sources of Humble's time (launch 1.0) and the Humble API
# pages: LaunchDescription, Action(condition=), DeclareLaunchArgument (choices and their
# checks), LaunchConfiguration, PathJoinSubstitution (one str or Substitution per component),
# LaunchConfigurationEquals, and normalize_to_list_of_substitutions.


class LaunchContext:
    """The launch configurations (argument values) a description is evaluated with."""

    def __init__(self, launch_configurations=None):
        self.launch_configurations = dict(launch_configurations or {})


class Substitution:
    def perform(self, context):
        raise NotImplementedError


class TextSubstitution(Substitution):
    def __init__(self, *, text):
        self.text = text

    def perform(self, context):
        return self.text


def normalize_to_list_of_substitutions(subs):
    """As launch.utilities does: a str, a Substitution, or an iterable of those (not nested)."""
    def normalize(x):
        if isinstance(x, Substitution):
            return x
        if isinstance(x, str):
            return TextSubstitution(text=x)
        raise TypeError("Failed to normalize given item of type '{}', when only 'str' or "
                        "'launch.Substitution' were expected.".format(type(x)))
    if isinstance(subs, str):
        return [TextSubstitution(text=subs)]
    if isinstance(subs, Substitution):
        return [subs]
    return [normalize(y) for y in subs]


def perform_substitutions(context, subs):
    return ''.join(s.perform(context) for s in subs)


class Condition:
    def evaluate(self, context):
        raise NotImplementedError


class Action:
    def __init__(self, *, condition=None):
        if condition is not None and not isinstance(condition, Condition):
            raise TypeError('condition must be a launch.Condition, not {}'.format(type(condition)))
        self.condition = condition


class LaunchDescription:
    def __init__(self, initial_entities=None, *, deprecated_reason=None):
        self.entities = list(initial_entities or [])
        for entity in self.entities:
            if not isinstance(entity, Action):
                raise TypeError('not a launch action: {!r}'.format(entity))

    def add_action(self, action):
        self.entities.append(action)

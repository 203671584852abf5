# Stand-in for launch_ros.actions.Node (Humble, launch_ros 0.19): Node's own keywords
# (executable, package, name, namespace, exec_name, parameters, remappings, ros_arguments,
# arguments) and, of what it passes on to ExecuteProcess and Action, the two our files use
# (output, condition). Any other keyword is a TypeError here, so a new one is checked
# against Humble before it is added.
from launch import Action, normalize_to_list_of_substitutions, Substitution

OUTPUTS = ('log', 'screen', 'both', 'own_log', 'full')


class Node(Action):
    def __init__(self, *, executable, package=None, name=None, namespace=None, exec_name=None,
                 parameters=None, remappings=None, ros_arguments=None, arguments=None,
                 output='log', condition=None):
        super().__init__(condition=condition)
        self.executable = normalize_to_list_of_substitutions(executable)
        self.package = None if package is None else normalize_to_list_of_substitutions(package)
        self.name = None if name is None else normalize_to_list_of_substitutions(name)
        if parameters is not None and not isinstance(parameters, list):
            raise TypeError("'parameters' of Node must be a list")
        for entry in parameters or []:
            # A parameter file (a path, a Substitution, or a list of them) or a dictionary.
            if isinstance(entry, dict):
                for key in entry:
                    if not isinstance(key, str):
                        raise TypeError('parameter names are text: {!r}'.format(key))
            else:
                normalize_to_list_of_substitutions(entry)
        self.parameters = parameters or []
        if output not in OUTPUTS:
            raise ValueError('output must be one of {}'.format(OUTPUTS))
        self.output = output
        for value in (namespace, exec_name, remappings, ros_arguments, arguments):
            if value is not None:
                raise NotImplementedError('the check does not evaluate this keyword yet')

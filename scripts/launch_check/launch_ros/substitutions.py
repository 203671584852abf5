# Stand-in for launch_ros.substitutions.FindPackageShare (Humble). The share folder of a
# package is its source folder here: the packages install config/ and launch/ to
# share/<package>/ as they are. Only packages of this tree are found, as a package missing
# from the workspace makes ament_index fail in Humble.
import os

from launch import normalize_to_list_of_substitutions, perform_substitutions, Substitution


class FindPackageShare(Substitution):
    def __init__(self, package):
        self.package = normalize_to_list_of_substitutions(package)

    def perform(self, context):
        package = perform_substitutions(context, self.package)
        folder = os.path.join(os.environ['AXLEBUS_SOURCE_ROOT'], package)
        if not os.path.isfile(os.path.join(folder, 'package.xml')):
            raise LookupError("package '{}' not found".format(package))
        return folder

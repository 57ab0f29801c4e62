// One icon per built-in tool; MCP and unknown tools share the wrench.
import {
  BookOpen,
  Brain,
  Camera,
  ClipboardList,
  Cpu,
  ExternalLink,
  FilePen,
  FilePlus,
  Files,
  FileText,
  FolderOpen,
  FolderPlus,
  FolderTree,
  Globe,
  ListTodo,
  MessageCircleQuestion,
  Sparkles,
  Terminal,
  TextSearch,
  Wrench,
  type LucideIcon,
} from 'lucide-react';

const ICONS: Readonly<Record<string, LucideIcon>> = {
  bash: Terminal,
  todo_write: ListTodo,
  create_artifact: Sparkles,
  memory_write: Brain,
  ask_user: MessageCircleQuestion,
  exit_plan_mode: ClipboardList,
  read_file: FileText,
  edit_file: FilePen,
  write_file: FilePlus,
  list_directory: FolderTree,
  glob: Files,
  grep: TextSearch,
  screenshot: Camera,
  create_folder: FolderPlus,
  open_project: FolderOpen,
  open: ExternalLink,
  system_info: Cpu,
  use_skill: BookOpen,
  web_search: Globe,
  web_fetch: Globe,
};

export function toolIcon(name: string): LucideIcon {
  return ICONS[name] ?? Wrench;
}
